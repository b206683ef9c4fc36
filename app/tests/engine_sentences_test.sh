#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The application decides on what the engine means by its values (a cause, an interface, an error's
# kind), never by the words of the engine's sentences: no source of the application compares or
# searches a text that carries them (a report's reason or detail, an error's message, a display
# label), nor searches for the words of one, nor compares an error's kind by its name rather than
# by the engine's own table, nor compares a value the engine's records hold as an enumeration (a
# report's source or verdict, a reason's level, a self-test's kind or result, a medium, a storage
# category's status, a clean's method, a volume's kind, a life projection's kind) with its JSON word,
# nor a drive test job's state, kind, phase or a check's outcome with its word, nor a reason's code
# with its word:
#   engine_sentences_test.sh APP_SOURCE_DIR
set -u
app=$1

# A comparison or search on a field that holds an engine sentence or a label shown to people.
fields='\b(detail|reason|message|failure|interfaceLabel|interface_label)\b(\(\))?\)?[[:space:]]*((==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"|(->|\.)(find|rfind|starts_with|ends_with|contains|indexOf|startsWith|endsWith)\()'
# A comparison or search against the words of the engine's sentences of a failed health read.
words='(==|!=|find|starts_with|ends_with|contains|indexOf|startsWith|endsWith)[[:space:]]*\(?[[:space:]]*(QStringLiteral\(|u8|u)?"[^"]*(gone|isn.t available|another version|refused|Built-in SSD)'

# A comparison with the name of an engine error's kind.
kinds='(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"(permission_denied|not_found|unsupported|invalid_argument|not_enough_space|iokit)"'

# A comparison of a value the engine's records hold as an enumeration with the word it is written as.
enums='(\.|->)(source|verdict|level|result|medium|kind)[[:space:]]*(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"(nvme|ata|none|unknown|good|watch|replace_soon|info|replace|passed|failed[a-z_]*|fatal_error|aborted[a-z_]*|interrupted_by_reset|in_progress|short|extended|conveyance|offline|selective|vendor_specific|ssd|rotational)"'

# The same for the storage report's statuses and clean methods, and the kinds of volumes and life projections.
recorded='(\.|->)(status|method|kind)[[:space:]]*(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"(ok|partial|needs_full_disk_access|delete_contents|delete_items|trash_items|tool|partition|apfs_container|apfs_volume|apfs_snapshot|estimate|at_least)"'

# A comparison of a drive test job's state, kind or phase, or a check's outcome, with its word; the
# words only a job's phase or outcome or a test's kind uses, whatever holds them.
jobs='(\.|->)(state|kind|phase|outcome)[[:space:]]*(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"(running|paused|completed|failed|cancelled|speed|free_space|read_files|fs_check|write|verify|seq_write|seq_read|random_write|random_read|read|check|done|no_errors|errors_fixed|errors_left|not_run)"'
jobwords='(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"(seq_write|seq_read|random_write|random_read|no_errors|errors_fixed|errors_left|not_run|free_space|read_files|fs_check)"'

# A reason's code compared with any text, and the words of the reasons' codes (or the beginnings the
# application once searched for) compared or searched for, whatever holds them.
reasons='(\.|->)code[[:space:]]*(==|!=)[[:space:]]*(QStringLiteral\(|u8|u)?"'
reasonwords='(==|!=|contains|startsWith|starts_with|endsWith|ends_with|indexOf|find)[[:space:]]*\(?[[:space:]]*(QStringLiteral\(|u8|u)?"(read_only|reliability_degraded|pmr_read_only|spare_below_threshold|spare_low|life[a-z_]*|media_errors[a-z_]*|error_log_rising|temperature|volatile_backup_failed|critical_temp_time|unsafe_shutdowns|smart_failing|attribute_[0-9a-z_{}]*|reallocated[a-z_]*|pending[a-z_]*|offline_uncorrectable[a-z_]*|reported_uncorrectable|ssd_life[a-z_]*|crc_errors_rising|self_test_failed|io_errors)"'

# The patterns still find the comparisons the application once made.
known=$(mktemp)
trap 'rm -f "$known"' EXIT
cat >"$known" <<'SAMPLE'
            const bool gone = detail.find("gone") != std::string::npos || x.find("isn't available") != 0;
            const bool otherHelper = detail.starts_with("Halvora's helper is from another version");
        const QString label = drive.interfaceLabel == "Built-in SSD" ? QStringLiteral("Apple Fabric") : x;
    bool refused() const { return kind == "permission_denied"; }
    if (report) return report->source == "none";
        if (reason.level != "info") return qstr(reason.message);
    if (entry.result == "aborted_by_host") return QStringLiteral("Self-test stopped") + on;
    if (test->running->kind == "unknown" && asked != asked_.end()) return minutes(*test, asked->second);
    if (category.status == "needs_full_disk_access") return QStringLiteral("Not measured");
    if (c.clean && c.clean->method == "tool") return qstr(c.clean->title);
        if (v.kind != "apfs_volume" && v.kind != "partition") continue;
             if (!h.trends || h.trends->life.kind != "estimate" || !h.trends->life.years) return std::nullopt;
        if (r.kind == "speed" && r.state == "completed") completed.push_back(&r);
            return (p.phase == "verify" ? QStringLiteral("Reading back") : QStringLiteral("Writing")) + separator() +
                if (name == "seq_write") phase = QStringLiteral("Sequential write");
        if (*result.outcome == "no_errors") return CheckOutcome::noErrors;
                                 [](const Reason& r) { return r.code == "temperature"; });
        temperature.accented = hasAccent && codes.contains(QStringLiteral("temperature"));
                            return c.startsWith(QStringLiteral("life")) || c.startsWith(QStringLiteral("ssd_life"));
SAMPLE
for pattern in "$fields" "$words" "$kinds" "$enums" "$recorded" "$jobs" "$jobwords" "$reasons" "$reasonwords"; do
    if [ "$(grep -cE "$pattern" "$known")" -eq 0 ]; then
        echo "FAIL: the pattern finds none of the known comparisons: $pattern"
        exit 1
    fi
done

status=0
for pattern in "$fields" "$words" "$kinds" "$enums" "$recorded" "$jobs" "$jobwords" "$reasons" "$reasonwords"; do
    if found=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --exclude-dir=tests "$pattern" "$app"); then
        echo "FAIL: the application compares the engine's words:"
        echo "$found"
        status=1
    fi
done
exit $status
