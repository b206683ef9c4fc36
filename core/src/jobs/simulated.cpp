// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of a made-up drive: the phases a real test goes through, played in a few seconds, and the
// result a drive of the given pace would give. Nothing is opened, read or written: the path of the
// request only names the made-up volume in what the test reports.
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "jobs/checks.hpp"

namespace zelvar::checks {

namespace {

// Decimal megabytes: the rates count units of 1e6 bytes, not MiB.
constexpr double kMB = 1e6;
// The average file of a lived-in volume, for the count a read test reports.
constexpr std::uint64_t kAverageFile = 3'400'000;
// Turns the file count into a folder count: 10,000 files give 10,000 / 14 + 1 = 715 folders.
constexpr std::uint64_t kFolderFiles = 14;
// Both the time a check is taken to need and the time its result reports. It doesn't depend on the
// drive's pace.
constexpr double kCheckSeconds = 20;
// Bytes moved by one random operation, the same size as the blocks of the real speed test, so IOPS
// and MB/s relate the same way in both.
constexpr std::uint64_t kRandomBlock = 4096;
// The wait between two looks at the control, and so about the longest a cancel or a pause goes
// unnoticed.
constexpr std::chrono::milliseconds kStep{20};

// The rates at least 1 MB/s and 1 IOPS, so durations stay finite.
Simulation held(Simulation s) {
    // The finite test has to come first: std::max(NaN, 1.0) gives NaN back, and an infinite rate
    // would make a duration of 0 to divide by later.
    const auto at_least_one = [](double v) { return std::isfinite(v) ? std::max(v, 1.0) : 1.0; };
    s.read_mb_s = at_least_one(s.read_mb_s);
    s.write_mb_s = at_least_one(s.write_mb_s);
    s.iops = at_least_one(s.iops);
    // This is our playing time, not the drive's. The ceiling of an hour also keeps the conversion
    // to milliseconds in `simulate` within range; 0 makes `play` finish at once.
    s.seconds = std::isfinite(s.seconds) ? std::clamp(s.seconds, 0.0, 3600.0) : 0.0;
    return s;
}

// Needs a rate above 0, which `held` has seen to. 1e9 bytes at 500 MB/s take 2 s.
double seconds_for(std::uint64_t bytes, double mb_s) { return static_cast<double>(bytes) / (mb_s * kMB); }

// Rounds down, so part(10, 0.55) is 5. The clamp keeps a fraction that rounding pushed just past 1
// from giving more than the whole.
std::uint64_t part(std::uint64_t whole, double fraction) {
    return static_cast<std::uint64_t>(static_cast<double>(whole) * std::clamp(fraction, 0.0, 1.0));
}

// Plays a test of `drive_seconds` in at most `length` of our time, paused spans left out, reporting
// the progress `at` gives for each fraction of it. Cancelled: the cancelled error.
Status play(double drive_seconds, std::chrono::milliseconds length, const control::Control& control,
            const control::ProgressSink& progress, const std::function<control::Progress(double)>& at) {
    // The shorter of the two times: a test of 120 s with a length of 5 s plays in 5 s, while one
    // of 2 s keeps its 2 s and isn't stretched.
    const double wall = std::min(std::max(drive_seconds, 0.0), std::chrono::duration<double>(length).count());
    control::Stopwatch clock;
    control::Throttle throttle(progress);
    for (;;) {
        // Comes before the end is tested, so even a test of no length looks at the control once.
        // The paused time has to leave the clock before the fraction is taken, or progress would
        // jump ahead after a pause.
        ZV_TRY_ASSIGN(const std::chrono::nanoseconds paused, control.checkpoint());
        clock.exclude(paused);
        const double fraction = wall <= 0 ? 1.0 : std::min(clock.secs() / wall, 1.0);
        // `at` only ever sees fractions below 1. The closing report is left to the caller, which
        // sends it once its result is complete.
        if (fraction >= 1.0) return {};
        if (throttle.due()) throttle.emit(at(fraction));
        std::this_thread::sleep_for(kStep);
    }
}

// A transfer `fraction` through, at the drive's rate rather than ours.
control::Progress transfer(control::Phase phase, std::uint64_t bytes, double fraction, double mb_s, double overall) {
    // The elapsed time of 1.0 is arbitrary, as the rate is replaced on the next line.
    control::Progress p = control::Progress::transfer(phase, part(bytes, fraction), bytes, 1.0, overall);
    // Progress rates are in bytes per second: 500 MB/s becomes 5e8.
    p.rate = mb_s * kMB;
    return p;
}

// The result is filled in first and the play then reads its figures through the reference, so what
// progress shows agrees with what is returned. An empty volume has a duration of 0 and goes
// straight to the final report.
Result<read_files::ReadFilesResult> read_test(const std::string& path, const Simulation& pace,
                                              std::chrono::milliseconds length, const control::Control& control,
                                              const control::ProgressSink& progress) {
    read_files::ReadFilesResult r;
    r.root = path;
    r.bytes_read = pace.used;
    // Never 0, even for an empty volume. 34 GB used give 10,000 files.
    r.files_read = std::max<std::uint64_t>(pace.used / kAverageFile, 1);
    r.folders = r.files_read / kFolderFiles + 1;
    r.read_mb_s = pace.read_mb_s;
    r.seconds = seconds_for(pace.used, pace.read_mb_s);
    ZV_TRY(play(r.seconds, length, control, progress, [&](double f) {
        // The overall fraction stops at 0.99, so only the closing report can show the test as
        // complete.
        control::Progress p = transfer(control::Phase::Read, r.bytes_read, f, pace.read_mb_s, std::min(f, 0.99));
        p.total_is_estimate = true;
        p.files_done = part(r.files_read, f);
        return p;
    }));
    r.message = read_files::summary(r);
    progress(control::Progress::done(r.bytes_read, r.files_read));
    return r;
}

Result<free_space::FreeSpaceResult> free_space_test(const std::string& path, const free_space::FreeSpaceOptions& o,
                                                    const Simulation& pace, std::chrono::milliseconds length,
                                                    const control::Control& control,
                                                    const control::ProgressSink& progress) {
    // Without a figure in the request, the reserve is worked out from the whole capacity, not from
    // the free part alone.
    const std::uint64_t keep = o.keep_free.value_or(free_space::default_reserve(pace.used + pace.free));
    // The sizes are unsigned: without the comparison, a reserve larger than the free space would
    // wrap to an enormous room.
    const std::uint64_t room = pace.free > keep ? pace.free - keep : 0;
    // A size of 0 asks for all the room there is, so the refusal below can only meet a size the
    // request named.
    const std::uint64_t want = o.size ? o.size : room;
    if (want > room)
        return fail(error::Error::not_enough_space("There's room to test " + volume::fmt_bytes(room) + " on " + path +
                                                   " (keeping " + volume::fmt_bytes(keep) + " free), not " +
                                                   volume::fmt_bytes(want) + "."));
    free_space::FreeSpaceResult r;
    r.folder = path;
    // Whole blocks only, rounded down. A request smaller than one block ends up as 0 and is
    // refused below, which also keeps `r.seconds` above 0 for the division.
    r.bytes_tested = want / free_space::kBlock * free_space::kBlock;
    if (r.bytes_tested == 0)
        return fail(error::Error::not_enough_space("There's no free space to test on " + path + "."));
    r.write_mb_s = pace.write_mb_s;
    r.read_mb_s = pace.read_mb_s;
    const double writing = seconds_for(r.bytes_tested, pace.write_mb_s);
    r.seconds = writing + seconds_for(r.bytes_tested, pace.read_mb_s);
    // The fraction of the test at which writing gives way to verifying. 10 GB at 400 MB/s and then
    // 500 MB/s take 25 s + 20 s, so the turn is at 25 / 45, about 0.56; at f = 0.3 the write is
    // 0.54 through.
    const double turn = writing / r.seconds;
    ZV_TRY(play(r.seconds, length, control, progress, [&](double f) {
        // As f stays below 1, the second return is reached only with a turn below 1, so its
        // divisor is never 0.
        if (f < turn) return transfer(control::Phase::Write, r.bytes_tested, f / turn, pace.write_mb_s, f);
        return transfer(control::Phase::Verify, r.bytes_tested, (f - turn) / (1 - turn), pace.read_mb_s, f);
    }));
    r.message = free_space::summary(0, r.bytes_tested);
    progress(control::Progress::done(r.bytes_tested));
    return r;
}

Result<speed::SpeedResult> speed_test(const std::string& path, const speed::SpeedOptions& o, const Simulation& pace,
                                      std::chrono::milliseconds length, const control::Control& control,
                                      const control::ProgressSink& progress) {
    speed::SpeedResult r;
    r.folder = path;
    // The size and, further down, the random time go through the helpers of the real test, so odd
    // options are brought into the same limits.
    r.file_size = speed::file_size_for(o.size);
    r.seq_write_mb_s = pace.write_mb_s;
    r.seq_read_mb_s = pace.read_mb_s;
    // Writes land in the drive's cache less well at random than reads.
    r.random_read_iops = pace.iops;
    r.random_write_iops = pace.iops * 0.8;
    // 100,000 IOPS of 4096 bytes make 409.6 MB/s.
    r.random_read_mb_s = r.random_read_iops * kRandomBlock / kMB;
    r.random_write_mb_s = r.random_write_iops * kRandomBlock / kMB;
    // One operation at a time, so latency is the inverse of the rate: 100,000 IOPS mean 10 µs
    // each.
    r.random_read_latency_us = 1e6 / r.random_read_iops;
    r.random_write_latency_us = 1e6 / r.random_write_iops;
    const double random = speed::random_phase_seconds(o.random_seconds);
    // Sequential write, sequential read, random write, random read: the branches on `i` below rely
    // on this order.
    const double phases[] = {seconds_for(r.file_size, pace.write_mb_s), seconds_for(r.file_size, pace.read_mb_s),
                             random, random};
    r.seconds = phases[0] + phases[1] + phases[2] + phases[3];
    ZV_TRY(play(r.seconds, length, control, progress, [&](double f) {
        // Finds the phase by taking the finished ones off the time gone by. With phases of 2, 1, 5
        // and 5 s, f = 0.5 is 6.5 s in; less 2 and 1 that leaves 3.5, so phase 2 is 0.7 through.
        // The index stops at 3, so rounding can't carry it past the array.
        double at = f * r.seconds;
        std::size_t i = 0;
        while (i < 3 && at >= phases[i]) at -= phases[i++];
        const double within = phases[i] > 0 ? at / phases[i] : 1.0;
        if (i == 0) return transfer(control::Phase::SeqWrite, r.file_size, within, pace.write_mb_s, f);
        if (i == 1) return transfer(control::Phase::SeqRead, r.file_size, within, pace.read_mb_s, f);
        const bool writing = i == 2;
        const double mb_s = writing ? r.random_write_mb_s : r.random_read_mb_s;
        // The amount a random phase would move in its whole time. The real test can't know it
        // beforehand and passes a total of 0.
        const auto bytes = static_cast<std::uint64_t>(mb_s * kMB * random);
        return transfer(writing ? control::Phase::RandomWrite : control::Phase::RandomRead, bytes, within, mb_s, f);
    }));
    progress(control::Progress::done());
    return r;
}

// Takes no pace, as the course of a check is fixed. The made-up lines go through `parse_output`
// with an exit code of 0, so the result is built from tool output rather than filled in by hand.
Result<fs_check::FsCheckResult> check(const std::string& target, std::chrono::milliseconds length,
                                      const control::Control& control, const control::ProgressSink& progress) {
    const std::vector<std::string> lines{
        "Checking " + target + ", a volume of the demo: nothing on this computer is read.",
        "The volume " + target + " appears to be OK.",
        "File system check exit code is 0.",
    };
    ZV_TRY(play(kCheckSeconds, length, control, progress, [&](double f) {
        control::Progress p;
        p.phase = control::Phase::Check;
        // The first line shows for the first half and the second after it; the exit code line goes
        // to the parser alone.
        p.current = lines[f < 0.5 ? 0 : 1];
        return p;
    }));
    fs_check::FsCheckResult r = fs_check::parse_output(target, lines, 0);
    // Set after parsing, since the parser is given no duration.
    r.seconds = kCheckSeconds;
    progress(control::Progress::done());
    return r;
}

}  // namespace

Result<JobResult> simulate(const JobRequest& request, const Simulation& given, const control::Control& control,
                           const control::ProgressSink& progress) {
    // The tests below divide by these rates unchecked, so they must be handed `pace` and not
    // `given`.
    const Simulation pace = held(given);
    const std::chrono::milliseconds length(static_cast<std::int64_t>(pace.seconds * 1000));
    // The tests return different result types; this brings them to the one type the visitor
    // returns and passes an error on unchanged.
    auto wrap = [](auto res) -> Result<JobResult> {
        if (!res) return fail(std::move(res).error());
        return JobResult(std::move(*res));
    };
    return std::visit(
        [&](const auto& r) -> Result<JobResult> {
            using R = std::decay_t<decltype(r)>;
            // Only the branch for the request's own type is compiled into each instance. A new
            // kind of request needs its own branch here, as nothing is returned after the last
            // one.
            if constexpr (std::is_same_v<R, SpeedRequest>)
                return wrap(speed_test(r.path, r.options, pace, length, control, progress));
            if constexpr (std::is_same_v<R, FreeSpaceRequest>)
                return wrap(free_space_test(r.path, r.options, pace, length, control, progress));
            if constexpr (std::is_same_v<R, ReadFilesRequest>)
                return wrap(read_test(r.path, pace, length, control, progress));
            if constexpr (std::is_same_v<R, FsCheckRequest>) return wrap(check(r.target, length, control, progress));
        },
        request.test);
}

}  // namespace zelvar::checks
