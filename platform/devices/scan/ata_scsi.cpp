// SPDX-License-Identifier: GPL-3.0-or-later
// Disks on the SCSI layer: behind an ATA port (AHCI or an older controller), on SAS, parallel SCSI or
// Hyper-V's storage; and what every disk on the SCSI layer says about itself.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "support/json.hpp"
#include "devices/scan.hpp"
#include "support/text.hpp"

namespace zelvar::platform::devices::scan {

namespace {

// Unit serial number from the device's identification page 80h.
std::optional<std::string> vpd_serial(const std::string& dev_dir) {
    auto page = os::read_file(dev_dir + "/vpd_pg80", 512);
    if (!page || page->size() < 4) return std::nullopt;
    const std::size_t len = static_cast<unsigned char>((*page)[3]);
    std::string s = page->substr(4, std::min(len, page->size() - 4));
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return nonempty(std::string(trim(s)));
}

// The IDENTIFY data libata read from an ATA disk when it found it, kept in the port's device
// folder (ataN/linkN/devN.D/ata_device/devN.D/id, or devN.P.0 behind a port multiplier) as 256
// words in hexadecimal; none when the kernel keeps none for this disk. `dev_dir` is the disk's
// SCSI device folder, ".../ataN/hostH/targetH:C:I/H:C:I:L".
std::optional<std::vector<std::uint16_t>> ata_identify(const std::string& dev_dir) {
    const std::size_t at = dev_dir.rfind("/ata");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = dev_dir.find('/', at + 1);
    const std::string port = dev_dir.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::string address = os::basename_of(dev_dir);  // H:C:I:L
    unsigned h = 0, c = 0, i = 0, lun = 0;
    if (std::sscanf(address.c_str(), "%u:%u:%u:%u", &h, &c, &i, &lun) != 4) return std::nullopt;
    const std::string dev = c == 0 ? port + "." + std::to_string(i) : port + "." + std::to_string(c) + ".0";
    const std::string link = c == 0 ? port : port + "." + std::to_string(c);
    const auto text =
        os::read_file(dev_dir.substr(0, end) + "/link" + link + "/dev" + dev + "/ata_device/dev" + dev + "/id", 8192);
    if (!text) return std::nullopt;
    std::vector<std::uint16_t> words;
    for (std::size_t p = 0; p < text->size();) {
        while (p < text->size() && std::isspace(static_cast<unsigned char>((*text)[p]))) ++p;
        if (p >= text->size()) break;
        unsigned w = 0;
        const auto r = std::from_chars(text->data() + p, text->data() + text->size(), w, 16);
        if (r.ec != std::errc() || w > 0xFFFF) return std::nullopt;
        words.push_back(static_cast<std::uint16_t>(w));
        p = static_cast<std::size_t>(r.ptr - text->data());
    }
    if (words.size() != 256) return std::nullopt;
    return words;
}

// The text in words [first, end) of IDENTIFY data: two characters a word, the first in the high
// byte, blanks and NULs trimmed; none when that leaves nothing.
std::optional<std::string> identify_text(const std::vector<std::uint16_t>& words, std::size_t first, std::size_t end) {
    std::string s;
    for (std::size_t w = first; w < end && w < words.size(); ++w) {
        s += static_cast<char>(words[w] >> 8);
        s += static_cast<char>(words[w] & 0xFF);
    }
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return nonempty(json::sanitize_utf8(trim(s)));
}

std::optional<Medium> rotational(const Disk& d) {
    if (auto rpm = d.whole.udev.find("ID_ATA_ROTATION_RATE_RPM"); rpm != d.whole.udev.end())
        return rpm->second == "0" ? Medium::SolidState : Medium::Rotational;
    auto r = os::read_number(d.canonical + "/queue/rotational");
    if (!r) return std::nullopt;
    return *r ? Medium::Rotational : Medium::SolidState;
}

// SAS, parallel SCSI and Hyper-V disks.
void scsi_disk(Scan& scan, const Disk& d, Device& dev, Bus bus) {
    scsi_identity(d, dev);
    dev.way.scsi = true;
    dev.bus = bus;
    dev.medium = rotational(d);
    if (dev.removable) dev.internal = false;
    ata_path_if_capable(scan, d, dev);
    dev.parent = scan.scsi_parent(d);
}

}  // namespace

// A disk behind an ATA port, on AHCI or an older controller. It answers
// self-monitoring requests unless the device database saw them turned off.
void ata_device(Scan& scan, const Disk& d, Device& dev) {
    scsi_identity(d, dev);
    // Without the device database's record the SCSI layer's inquiry data is all that's left,
    // and its product field holds only the model's first 16 characters: the disk's own
    // IDENTIFY data names it whole, so its name and key don't change with udev.
    const os::UdevProps& u = d.whole.udev;
    if (!os::udev_text(u, "ID_MODEL") || !os::udev_text(u, "ID_REVISION") || !dev.serial)
        if (const auto id = ata_identify(d.dev_dir)) {
            if (!os::udev_text(u, "ID_MODEL"))
                if (auto model = identify_text(*id, 27, 47)) dev.model = std::move(model);
            if (!os::udev_text(u, "ID_REVISION"))
                if (auto firmware = identify_text(*id, 23, 27)) dev.firmware = std::move(firmware);
            if (!dev.serial) dev.serial = identify_text(*id, 10, 20);
        }
    dev.way.ata = true;  // on AHCI or an older controller
    dev.bus = Bus::Ata;
    dev.medium = rotational(d);
    if (dev.removable) dev.internal = false;
    if (!dev.smart_capable) dev.smart_capable = true;
    ata_path_if_capable(scan, d, dev);
    dev.parent = scan.scsi_parent(d);
}

void sas_device(Scan& scan, const Disk& d, Device& dev) { scsi_disk(scan, d, dev, Bus::Sas); }
void scsi_device(Scan& scan, const Disk& d, Device& dev) { scsi_disk(scan, d, dev, Bus::Scsi); }
void hyperv_device(Scan& scan, const Disk& d, Device& dev) { scsi_disk(scan, d, dev, Bus::HyperV); }

// What a disk on the SCSI layer says about itself: its inquiry data and
// unit serial number, where the device database does not say better.
void scsi_identity(const Disk& d, Device& dev) {
    const os::UdevProps& u = d.whole.udev;
    dev.model = os::udev_text(u, "ID_MODEL");
    if (!dev.model) dev.model = nonempty(os::read_attr(d.dev_dir + "/model"));
    dev.vendor = nonempty(os::read_attr(d.dev_dir + "/vendor"));
    if (dev.vendor && *dev.vendor == "ATA") dev.vendor.reset();
    dev.serial = vpd_serial(d.dev_dir);
    if (!dev.serial) dev.serial = os::udev_text(u, "ID_SERIAL_SHORT");
    dev.firmware = os::udev_text(u, "ID_REVISION");
    if (!dev.firmware) dev.firmware = nonempty(os::read_attr(d.dev_dir + "/rev"));
    // A translation layer that speaks for an ATA disk answers pass-through commands.
    if (os::read_attr(d.dev_dir + "/vendor").value_or("") == "ATA") dev.smart_capable = true;
    if (auto f = u.find("ID_ATA_FEATURE_SET_SMART"); f != u.end()) dev.smart_capable = f->second == "1";
}

void ata_path_if_capable(const Scan& scan, const Disk& d, Device& dev) {
    if (dev.smart_capable.value_or(false))
        dev.smart = {SmartPath::Kind::Ata, scan.r.dev + "/" + d.name, 0, std::nullopt};
}

}  // namespace zelvar::platform::devices::scan
