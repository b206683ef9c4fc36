// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of the engine's drives, drive events, health reports, self-test answers,
// volume facts and history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/EngineJSON.hpp"
#include "records/health_report.hpp"
#include "records/history_records.hpp"
#include "records/model.hpp"
#include "records/volume_info.hpp"

namespace halvora {

// The engine's drives, volumes and drive events, one definition on both sides of the C interface
// (zelvar_records).
using zelvar::model::BridgeFamily;
using zelvar::model::Drive;
using zelvar::model::DriveEvent;
using zelvar::model::HealthSupport;
using zelvar::model::Interface;
using zelvar::model::Medium;
using zelvar::model::Protocol;
using zelvar::model::UsbInfo;
using zelvar::model::Volume;
// The facts of the mounted volume that holds a path.
using zelvar::volume::VolumeInfo;

// A drive's health report with its parts, likewise.
using zelvar::health::AtaHealth;
using zelvar::health::Cause;
using zelvar::health::DriveSelfTest;
using zelvar::health::HealthReport;
using zelvar::health::IoStats;
using zelvar::health::WriteFailure;
using zelvar::health::KeyValues;
using zelvar::health::NvmeHealth;
using zelvar::health::Source;
using zelvar::health::Unavailable;
using zelvar::history::Life;
using zelvar::history::Trends;
using zelvar::verdict::Assessment;
using zelvar::verdict::Reason;
using ReasonCode = zelvar::verdict::Code;
using zelvar::verdict::TemperatureLimits;
using AtaAttribute = zelvar::ata::Attribute;
using AtaIdentify = zelvar::ata::Identify;
using NvmeIdentify = zelvar::nvme::IdentifyController;
using NvmeNamespace = zelvar::nvme::IdentifyNamespace;
using NvmeSmart = zelvar::nvme::SmartLog;
// The drive's own self-test, named DriveSelfTest… here: the application's "self-test" alone is its
// own check (--self-test). The answer is what became of a command: done, or the sentence that says
// why it was not.
using DriveSelfTestAnswer = zelvar::selftest::Answer;
using DriveSelfTestEntry = zelvar::selftest::Entry;
using DriveSelfTestKind = zelvar::selftest::Kind;
using DriveSelfTestOutcome = zelvar::selftest::Outcome;
using DriveSelfTestProgress = zelvar::selftest::Progress;
using TempSensor = zelvar::nvme::TempSensor;
// The history's records: a sample of a check's key values, and a self-test result as Halvora first
// saw it, dated where the samples allow.
using zelvar::history::Sample;
using DriveSelfTestLine = zelvar::history::SelfTestLine;
// A drive the history keeps, with what a recording check kept of it beside its values.
using HistoryDrive = zelvar::history::DriveLine;

namespace coding {

template <>
struct EngineTable<Drive> {
    static zelvar::json::Read<Drive> read(zelvar::json::Parser& p) { return zelvar::model::read_drive(p); }
    static void write(zelvar::json::Writer& w, const Drive& d) { zelvar::model::write(w, d); }
};

template <>
struct EngineTable<DriveEvent> {
    static zelvar::json::Read<DriveEvent> read(zelvar::json::Parser& p) { return zelvar::model::read_event(p); }
    static void write(zelvar::json::Writer& w, const DriveEvent& e) { zelvar::model::write(w, e); }
};

template <>
struct EngineTable<HealthReport> {
    static zelvar::json::Read<HealthReport> read(zelvar::json::Parser& p) { return zelvar::health::read_report(p); }
    static void write(zelvar::json::Writer& w, const HealthReport& r) { zelvar::health::write_json(w, r); }
};

template <>
struct EngineTable<DriveSelfTestAnswer> {
    static zelvar::json::Read<DriveSelfTestAnswer> read(zelvar::json::Parser& p) {
        return zelvar::selftest::read_answer(p);
    }
    static void write(zelvar::json::Writer& w, const DriveSelfTestAnswer& a) { zelvar::selftest::write_json(w, a); }
};

template <>
struct EngineTable<VolumeInfo> {
    static zelvar::json::Read<VolumeInfo> read(zelvar::json::Parser& p) { return zelvar::volume::read_volume_info(p); }
    static void write(zelvar::json::Writer& w, const VolumeInfo& v) { zelvar::volume::write_json(w, v); }
};

template <>
struct EngineTable<Trends> {
    static zelvar::json::Read<Trends> read(zelvar::json::Parser& p) { return zelvar::history::read_trends(p); }
    static void write(zelvar::json::Writer& w, const Trends& t) { zelvar::history::write_json(w, t); }
};

template <>
struct EngineTable<Sample> {
    static zelvar::json::Read<Sample> read(zelvar::json::Parser& p) { return zelvar::history::read_sample(p); }
    static void write(zelvar::json::Writer& w, const Sample& s) { zelvar::history::write_json(w, s); }
};

template <>
struct EngineTable<DriveSelfTestLine> {
    static zelvar::json::Read<DriveSelfTestLine> read(zelvar::json::Parser& p) {
        return zelvar::history::read_self_test_line(p);
    }
    static void write(zelvar::json::Writer& w, const DriveSelfTestLine& line) { zelvar::history::write_json(w, line); }
};

template <>
struct EngineTable<HistoryDrive> {
    static zelvar::json::Read<HistoryDrive> read(zelvar::json::Parser& p) {
        return zelvar::history::read_drive_line(p);
    }
    static void write(zelvar::json::Writer& w, const HistoryDrive& line) { zelvar::history::write_json(w, line); }
};

}  // namespace coding

}  // namespace halvora
