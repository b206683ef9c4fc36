// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/backend.hpp"

#include <gtest/gtest.h>

namespace backend_test {

using namespace zelvar;
using namespace zelvar::model;

namespace {

// Sets only the id, key and volumes, the fields the queries below are matched against. Volumes
// keep the order they are given in.
Drive drive(std::string id, std::string key, std::vector<std::pair<std::string, std::optional<std::string>>> vols) {
    Drive d;
    d.id = std::move(id);
    d.key = std::move(key);
    for (auto& [device_name, mount] : vols) {
        Volume v{};
        v.device_name = device_name;
        v.kind = Volume::Kind::ContainerVolume;
        v.mount_point = mount;
        d.volumes.push_back(v);
    }
    return d;
}

// Built on the first call and shared by later ones, so references into it stay good for the whole
// run. The last two drives are deliberate clashes: the key of disk6 is a volume of disk4, and the
// key of disk7 is the id of disk4.
const std::vector<Drive>& drives() {
    static const std::vector<Drive> list = {
        drive("disk0", "APPLE SSD|0ba0",
              {{"disk0s1", std::nullopt}, {"disk3s5", "/"}, {"disk3s1", "/System/Volumes/Data"}}),
        drive("disk4", "Extreme|ABC", {{"disk4s2", "/Volumes/Projects/"}}),
        drive("disk6", "disk4s2", {}),  // a key that looks like another drive's volume
        drive("disk7", "disk4", {}),    // a key equal to an earlier drive's id
    };
    return list;
}

}  // namespace

TEST(BackendResolve, Queries) {
    struct Case {
        const char* query;
        const char* id;
    };
    // The rows cover the order of matching as well as spelling. "disk4" must give the drive with
    // that id and not disk7, whose key is the same. "disk4s2" must give disk6 although disk4 comes
    // earlier in the list, so the keys of the whole list are tried before any volume. A blank
    // query gives the same drive as "/".
    const Case cases[] = {
        {"disk4", "disk4"},
        {"  /dev/rdisk4 \n", "disk4"},
        {"/dev/disk4", "disk4"},
        {"rdisk4", "disk4"},
        {" Extreme|ABC ", "disk4"},
        {"disk3s5", "disk0"},  // a volume inside a container whose name is not the drive's
        {"/dev/disk3s5", "disk0"},
        {"/dev/rdisk3s5", "disk0"},
        {"/Volumes/Projects/", "disk4"},
        {"/Volumes/Projects", "disk4"},
        {"/Volumes/Projects///", "disk4"},
        {"/", "disk0"},
        {"", "disk0"},
        {"  \t", "disk0"},
        {"disk4s2", "disk6"},  // keys are looked at before volumes
        {"/System/Volumes/Data", "disk0"},
    };
    for (const auto& c : cases) {
        auto r = backend::resolve(drives(), c.query);
        // Ends the test before a failed result is dereferenced on the next line.
        ASSERT_TRUE(r) << c.query << ": " << r.error().message();
        EXPECT_EQ((*r)->id, c.id) << c.query;
    }
}

TEST(BackendResolve, NoMatch) {
    // Near misses: names differ by case alone, and "/dev/" has nothing after its prefix yet must
    // not count as the blank query that finds disk0.
    for (const char* q : {"/Volumes/projects", " disk9 ", "rdisk", "/dev/", "DISK4"}) {
        auto r = backend::resolve(drives(), q);
        ASSERT_FALSE(r) << q;
        EXPECT_EQ(r.error().kind(), error::Kind::NotFound);
        // The message quotes the query as it was typed, so " disk9 " keeps its spaces.
        EXPECT_EQ(r.error().message(),
                  std::string("There's no drive called \u201c") + q + "\u201d.");
    }
    // With no drives even "/" is an error, as there is nothing to fall back on.
    auto empty = backend::resolve({}, "/");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "There's no drive called \u201c/\u201d.");
}

TEST(BackendWatch, StopRunsOnce) {
    // The actions below capture this by reference, so it has to outlive each watch.
    int stops = 0;
    {
        backend::Watch w([&] { ++stops; });
        EXPECT_TRUE(w.running());
        w.release();
        w.release();  // already taken: nothing
        EXPECT_FALSE(w.running());
    }
    // Two releases and the destructor together ran the action once.
    EXPECT_EQ(stops, 1);
    {
        backend::Watch a([&] { ++stops; });
        backend::Watch b(std::move(a));
        backend::Watch c([&] { stops += 10; });
        c = std::move(b);  // c's own action runs as it is replaced
        EXPECT_EQ(stops, 11);
    }
    // Only c still held an action at the end of the block, which takes 11 to 12. Had a or b kept
    // theirs after being moved from, the count would be higher.
    EXPECT_EQ(stops, 12);
    // A watch without an action can be released too.
    backend::Watch none;
    none.release();
}

namespace {

// A backend whose drive list is fixed, or fails.
class ListBackend : public backend::Backend {
public:
    explicit ListBackend(Result<std::vector<Drive>> list) : list_(std::move(list)) {}
    Result<std::vector<Drive>> drives() override { return list_; }
    Result<health::HealthReport> health(std::string_view, backend::Wake, backend::Origin) override {
        return fail(error::Error::unsupported("No health here"));
    }
    Result<backend::Watch> watch(backend::EventSink) override { return backend::Watch(); }
    Result<json::Value> snapshot() override { return json::Value(json::Array{}); }

private:
    Result<std::vector<Drive>> list_;
};

}  // namespace

TEST(BackendDrive, ResolvesACopyOrPassesTheErrorOn) {
    // drive() isn't overridden in ListBackend, so this tests the base class's own lookup over what
    // drives() returns.
    std::shared_ptr<backend::Backend> b = std::make_shared<ListBackend>(drives());
    auto d = b->drive(" /dev/rdisk3s5 ");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d, drives()[0]);

    auto missing = b->drive("disk9");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::Kind::NotFound);

    ListBackend broken(fail(error::Error::io("The registry can't be read")));
    auto e = broken.drive("disk0");
    ASSERT_FALSE(e);
    // The failure of drives() must come through unchanged, not turned into NotFound.
    EXPECT_EQ(e.error(), error::Error::io("The registry can't be read"));
}

}  // namespace backend_test
