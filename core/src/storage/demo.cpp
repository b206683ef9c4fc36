// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in demo report: a made-up Mac with a home folder "/Users/demo".
// It gives little more than each category's id, paths and items; the
// analyser completes it from the catalog when it loads.
#include "storage/storage.hpp"

namespace zelvar::storage {

namespace {

// The "demo" delimiter on the raw string must stay: values such as "iOS 16.4 (not installed)"
// contain a parenthesis followed by a quote, which would end a plain R"( literal early. Anything
// typed between the delimiters becomes data, so notes can't go inside. Keep related numbers in
// step: the top-level purgeable, 21800000000, is repeated as the size in the "purgeable" category.
// Entries with size 0 carry size_known false, meaning unmeasured, not empty. Folders nested across
// categories are listed once: Homebrew and pip lie under Library/Caches but appear in
// "package_caches", not among the "user_caches" items. Many sizes, such as 52000000000, exceed 32
// bits.
constexpr std::string_view kDemo = R"demo({
 "volume": "/",
 "volume_name": "Macintosh HD",
 "container_total": 994662584320,
 "container_free": 212480000000,
 "data_used": 690200000000,
 "purgeable": 21800000000,
 "full_disk_access": false,
 "categories": [
  {
   "id": "time_machine_snapshots",
   "paths": [],
   "items": [
    {
     "id": "snapshot:2026-11-15-091204",
     "title": "2026-11-15 09:12",
     "detail": "com.apple.TimeMachine.2026-11-15-091204.local",
     "size": 0,
     "size_known": false,
     "date": 1763194324
    },
    {
     "id": "snapshot:2026-11-15-101158",
     "title": "2026-11-15 10:11",
     "detail": "com.apple.TimeMachine.2026-11-15-101158.local",
     "size": 0,
     "size_known": false,
     "date": 1763197918
    },
    {
     "id": "snapshot:2026-11-15-111203",
     "title": "2026-11-15 11:12",
     "detail": "com.apple.TimeMachine.2026-11-15-111203.local",
     "size": 0,
     "size_known": false,
     "date": 1763201523
    }
   ],
   "approximate": true,
   "size_known": false
  },
  {
   "id": "ios_backups",
   "paths": [
    "/Users/demo/Library/Application Support/MobileSync/Backup"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Application Support/MobileSync/Backup/00008140-001A2C3E1E08801C",
     "title": "iPhone",
     "path": "/Users/demo/Library/Application Support/MobileSync/Backup/00008140-001A2C3E1E08801C",
     "size": 52000000000,
     "size_known": true,
     "detail": "iPhone 16 Pro, iOS 26.1",
     "date": 1763110000,
     "files": 184211
    },
    {
     "id": "/Users/demo/Library/Application Support/MobileSync/Backup/00008103-000E4D2A0C41002E",
     "title": "iPad",
     "path": "/Users/demo/Library/Application Support/MobileSync/Backup/00008103-000E4D2A0C41002E",
     "size": 24000000000,
     "size_known": true,
     "detail": "iPad Air, iOS 18.6",
     "date": 1757800000,
     "files": 96402
    }
   ]
  },
  {
   "id": "xcode_derived_data",
   "paths": [
    "/Users/demo/Library/Developer/Xcode/DerivedData"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/Xcode/DerivedData/Weather-bxqkzjvfhgtnmcdwpqaoeyrlsiuz",
     "title": "Weather-bxqkzjvfhgtnmcdwpqaoeyrlsiuz",
     "path": "/Users/demo/Library/Developer/Xcode/DerivedData/Weather-bxqkzjvfhgtnmcdwpqaoeyrlsiuz",
     "size": 11200000000,
     "size_known": true,
     "files": 48210,
     "date": 1763100000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/DerivedData/Notebook-aqwpeoritylkjhgfdsazxcvbnmqw",
     "title": "Notebook-aqwpeoritylkjhgfdsazxcvbnmqw",
     "path": "/Users/demo/Library/Developer/Xcode/DerivedData/Notebook-aqwpeoritylkjhgfdsazxcvbnmqw",
     "size": 6800000000,
     "size_known": true,
     "files": 30122,
     "date": 1762900000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/DerivedData/ModuleCache.noindex",
     "title": "ModuleCache.noindex",
     "path": "/Users/demo/Library/Developer/Xcode/DerivedData/ModuleCache.noindex",
     "size": 3199999999,
     "size_known": true,
     "files": 9120,
     "date": 1763150000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/DerivedData/Tracker-mnbvcxzlkjhgfdsapoiuytrewqml",
     "title": "Tracker-mnbvcxzlkjhgfdsapoiuytrewqml",
     "path": "/Users/demo/Library/Developer/Xcode/DerivedData/Tracker-mnbvcxzlkjhgfdsapoiuytrewqml",
     "size": 2200000000,
     "size_known": true,
     "files": 11870,
     "date": 1761000000
    }
   ]
  },
  {
   "id": "xcode_archives",
   "paths": [
    "/Users/demo/Library/Developer/Xcode/Archives"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/Xcode/Archives/2026-10-26/Weather 26-10-2026, 14.31.xcarchive",
     "title": "Weather 26-10-2026, 14.31",
     "path": "/Users/demo/Library/Developer/Xcode/Archives/2026-10-26/Weather 26-10-2026, 14.31.xcarchive",
     "size": 2600000000,
     "size_known": true,
     "detail": "Weather 2.4",
     "files": 2210,
     "date": 1761489060
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/Archives/2026-09-02/Weather 02-09-2026, 09.12.xcarchive",
     "title": "Weather 02-09-2026, 09.12",
     "path": "/Users/demo/Library/Developer/Xcode/Archives/2026-09-02/Weather 02-09-2026, 09.12.xcarchive",
     "size": 2300000000,
     "size_known": true,
     "detail": "Weather 2.3",
     "files": 2187,
     "date": 1756804320
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/Archives/2026-06-18/Notebook 18-06-2026, 17.45.xcarchive",
     "title": "Notebook 18-06-2026, 17.45",
     "path": "/Users/demo/Library/Developer/Xcode/Archives/2026-06-18/Notebook 18-06-2026, 17.45.xcarchive",
     "size": 1200000000,
     "size_known": true,
     "detail": "Notebook 1.8",
     "files": 1342,
     "date": 1750268700
    }
   ]
  },
  {
   "id": "xcode_device_support",
   "paths": [
    "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport",
    "/Users/demo/Library/Developer/Xcode/watchOS DeviceSupport"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPhone17,1 26.1 (23B85)",
     "title": "iPhone17,1 26.1 (23B85)",
     "path": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPhone17,1 26.1 (23B85)",
     "size": 6900000000,
     "size_known": true,
     "detail": "iOS",
     "files": 1210,
     "date": 1762400000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPhone17,1 26.0 (23A341)",
     "title": "iPhone17,1 26.0 (23A341)",
     "path": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPhone17,1 26.0 (23A341)",
     "size": 6600000000,
     "size_known": true,
     "detail": "iOS",
     "files": 1198,
     "date": 1758300000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPad13,16 18.6 (22G86)",
     "title": "iPad13,16 18.6 (22G86)",
     "path": "/Users/demo/Library/Developer/Xcode/iOS DeviceSupport/iPad13,16 18.6 (22G86)",
     "size": 3700000000,
     "size_known": true,
     "detail": "iOS",
     "files": 1004,
     "date": 1754000000
    },
    {
     "id": "/Users/demo/Library/Developer/Xcode/watchOS DeviceSupport/Watch7,3 11.1 (23S36)",
     "title": "Watch7,3 11.1 (23S36)",
     "path": "/Users/demo/Library/Developer/Xcode/watchOS DeviceSupport/Watch7,3 11.1 (23S36)",
     "size": 1500000000,
     "size_known": true,
     "detail": "watchOS",
     "files": 512,
     "date": 1762500000
    }
   ]
  },
  {
   "id": "simulator_caches",
   "paths": [
    "/Users/demo/Library/Developer/CoreSimulator/Caches"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Caches",
     "title": "Simulator caches",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Caches",
     "size": 3200000000,
     "size_known": true,
     "files": 5120,
     "date": 1763180000
    }
   ]
  },
  {
   "id": "simulators_unavailable",
   "paths": [
    "/Users/demo/Library/Developer/CoreSimulator/Devices/3F2A1B7C-5D4E-4F60-8A9B-1C2D3E4F5A6B",
    "/Users/demo/Library/Developer/CoreSimulator/Devices/7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F",
    "/Users/demo/Library/Developer/CoreSimulator/Devices/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/3F2A1B7C-5D4E-4F60-8A9B-1C2D3E4F5A6B",
     "title": "iPhone 14 Pro",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/3F2A1B7C-5D4E-4F60-8A9B-1C2D3E4F5A6B",
     "size": 3400000000,
     "size_known": true,
     "detail": "iOS 16.4 (not installed)",
     "files": 21040,
     "date": 1700000000
    },
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F",
     "title": "iPad Pro (12.9-inch) (6th generation)",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F",
     "size": 2700000000,
     "size_known": true,
     "detail": "iOS 16.4 (not installed)",
     "files": 18311,
     "date": 1699000000
    },
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D",
     "title": "iPhone SE (3rd generation)",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D",
     "size": 1800000000,
     "size_known": true,
     "detail": "iOS 17.0 (not installed)",
     "files": 15420,
     "date": 1705000000
    }
   ]
  },
  {
   "id": "simulator_devices",
   "paths": [
    "/Users/demo/Library/Developer/CoreSimulator/Devices/0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E",
    "/Users/demo/Library/Developer/CoreSimulator/Devices/1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F",
    "/Users/demo/Library/Developer/CoreSimulator/Devices/2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A",
    "/Users/demo/Library/Developer/CoreSimulator/Devices/3E4F5A6B-7C8D-4E9F-0A1B-2C3D4E5F6A7B"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E",
     "title": "iPhone 17 Pro",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E",
     "size": 8200000000,
     "size_known": true,
     "reclaimable": 7100000000,
     "detail": "iOS 26.1",
     "files": 30000,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F",
     "title": "iPhone 17",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F",
     "size": 6100000000,
     "size_known": true,
     "reclaimable": 5200000000,
     "detail": "iOS 26.1",
     "files": 27000,
     "date": 1762913600
    },
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A",
     "title": "iPad Air 13-inch (M3)",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A",
     "size": 4700000000,
     "size_known": true,
     "reclaimable": 3900000000,
     "detail": "iOS 26.1",
     "files": 24000,
     "date": 1762827200
    },
    {
     "id": "/Users/demo/Library/Developer/CoreSimulator/Devices/3E4F5A6B-7C8D-4E9F-0A1B-2C3D4E5F6A7B",
     "title": "iPhone 16",
     "path": "/Users/demo/Library/Developer/CoreSimulator/Devices/3E4F5A6B-7C8D-4E9F-0A1B-2C3D4E5F6A7B",
     "size": 3500000000,
     "size_known": true,
     "reclaimable": 2800000000,
     "detail": "iOS 18.6",
     "files": 21000,
     "date": 1762740800
    }
   ],
   "approximate": true
  },
  {
   "id": "containers",
   "paths": [
    "/Users/demo/Library/Containers/com.docker.docker/Data/vms"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Containers/com.docker.docker/Data/vms",
     "title": "Docker Desktop",
     "path": "/Users/demo/Library/Containers/com.docker.docker/Data/vms",
     "size": 58300000000,
     "size_known": true,
     "note": "Run “docker system prune” to remove unused images and stopped containers; Docker Desktop gives the space back to the Mac.",
     "files": 14,
     "date": 1763190000
    }
   ]
  },
  {
   "id": "package_caches",
   "paths": [
    "/Users/demo/.npm/_cacache",
    "/Users/demo/Library/Caches/Homebrew",
    "/Users/demo/.cargo/registry/cache",
    "/Users/demo/Library/pnpm/store",
    "/Users/demo/.gradle/caches",
    "/Users/demo/Library/Caches/pip",
    "/Users/demo/go/pkg/mod"
   ],
   "items": [
    {
     "id": "/Users/demo/.npm/_cacache",
     "title": "npm",
     "path": "/Users/demo/.npm/_cacache",
     "size": 6800000000,
     "size_known": true,
     "files": 75555,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/Caches/Homebrew",
     "title": "Homebrew downloads",
     "path": "/Users/demo/Library/Caches/Homebrew",
     "size": 5900000000,
     "size_known": true,
     "files": 65555,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/.cargo/registry/cache",
     "title": "Cargo downloads",
     "path": "/Users/demo/.cargo/registry/cache",
     "size": 4100000000,
     "size_known": true,
     "files": 45555,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/pnpm/store",
     "title": "pnpm store",
     "path": "/Users/demo/Library/pnpm/store",
     "size": 3400000000,
     "size_known": true,
     "files": 37777,
     "date": 1763000000,
     "reclaimable": 400000000,
     "note": "Projects share these files. Run “pnpm store prune” in Terminal."
    },
    {
     "id": "/Users/demo/.gradle/caches",
     "title": "Gradle",
     "path": "/Users/demo/.gradle/caches",
     "size": 3300000000,
     "size_known": true,
     "files": 36666,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/Caches/pip",
     "title": "pip",
     "path": "/Users/demo/Library/Caches/pip",
     "size": 3200000000,
     "size_known": true,
     "files": 35555,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/go/pkg/mod",
     "title": "Go modules",
     "path": "/Users/demo/go/pkg/mod",
     "size": 3200000000,
     "size_known": true,
     "files": 35555,
     "date": 1763000000
    }
   ]
  },
  {
   "id": "user_caches",
   "paths": [
    "/Users/demo/Library/Caches"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Caches/com.spotify.client",
     "title": "com.spotify.client",
     "path": "/Users/demo/Library/Caches/com.spotify.client",
     "size": 4200000000,
     "size_known": true,
     "files": 3120,
     "date": 1763190000
    },
    {
     "id": "/Users/demo/Library/Caches/Google",
     "title": "Google",
     "path": "/Users/demo/Library/Caches/Google",
     "size": 3100000000,
     "size_known": true,
     "files": 20211,
     "date": 1763191000
    },
    {
     "id": "/Users/demo/Library/Caches/com.microsoft.VSCode.ShipIt",
     "title": "com.microsoft.VSCode.ShipIt",
     "path": "/Users/demo/Library/Caches/com.microsoft.VSCode.ShipIt",
     "size": 1900000000,
     "size_known": true,
     "files": 12,
     "date": 1762000000
    },
    {
     "id": "/Users/demo/Library/Caches/com.tinyspeck.slackmacgap",
     "title": "com.tinyspeck.slackmacgap",
     "path": "/Users/demo/Library/Caches/com.tinyspeck.slackmacgap",
     "size": 1300000000,
     "size_known": true,
     "files": 4410,
     "date": 1763192000
    },
    {
     "id": "/Users/demo/Library/Caches/com.adobe.acc.AdobeDesktopService",
     "title": "com.adobe.acc.AdobeDesktopService",
     "path": "/Users/demo/Library/Caches/com.adobe.acc.AdobeDesktopService",
     "size": 900000000,
     "size_known": true,
     "files": 812,
     "date": 1761500000
    },
    {
     "id": "/Users/demo/Library/Caches/com.apple.Safari",
     "title": "com.apple.Safari",
     "path": "/Users/demo/Library/Caches/com.apple.Safari",
     "size": 600000000,
     "size_known": true,
     "files": 2241,
     "date": 1763193000,
     "note": "Used by macOS; left alone."
    }
   ],
   "status": "partial",
   "status_note": "Some folders need Full Disk Access to measure."
  },
  {
   "id": "logs",
   "paths": [
    "/Users/demo/Library/Logs"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Logs/DiagnosticReports",
     "title": "DiagnosticReports",
     "path": "/Users/demo/Library/Logs/DiagnosticReports",
     "size": 310000000,
     "size_known": true,
     "files": 412,
     "date": 1763150000
    },
    {
     "id": "/Users/demo/Library/Logs/JetBrains",
     "title": "JetBrains",
     "path": "/Users/demo/Library/Logs/JetBrains",
     "size": 120000000,
     "size_known": true,
     "files": 96,
     "date": 1763160000
    }
   ]
  },
  {
   "id": "trash",
   "paths": [
    "/Users/demo/.Trash"
   ],
   "items": [
    {
     "id": "trash:locked",
     "title": "Trash",
     "size": 0,
     "size_known": false,
     "needs_full_disk_access": true
    }
   ],
   "status": "needs_full_disk_access"
  },
  {
   "id": "installers",
   "paths": [
    "/Applications/Install macOS Tahoe.app",
    "/Users/demo/Library/iTunes/iPhone Software Updates"
   ],
   "items": [
    {
     "id": "/Applications/Install macOS Tahoe.app",
     "title": "Install macOS Tahoe",
     "path": "/Applications/Install macOS Tahoe.app",
     "size": 16800000000,
     "size_known": true,
     "files": 4,
     "date": 1760000000
    },
    {
     "id": "/Users/demo/Library/iTunes/iPhone Software Updates/iPhone17,1_26.1_23B85_Restore.ipsw",
     "title": "iPhone17,1_26.1_23B85_Restore.ipsw",
     "path": "/Users/demo/Library/iTunes/iPhone Software Updates/iPhone17,1_26.1_23B85_Restore.ipsw",
     "size": 7700000000,
     "size_known": true,
     "files": 1,
     "date": 1762300000
    }
   ]
  },
  {
   "id": "mail",
   "paths": [
    "/Users/demo/Library/Mail"
   ],
   "items": [
    {
     "id": "mail",
     "title": "Attachments kept with messages",
     "path": "/Users/demo/Library/Mail",
     "size": 0,
     "size_known": false,
     "needs_full_disk_access": true
    }
   ],
   "status": "needs_full_disk_access"
  },
  {
   "id": "messages",
   "paths": [
    "/Users/demo/Library/Messages/Attachments"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Messages/Attachments",
     "title": "Attachments",
     "size": 0,
     "size_known": false,
     "needs_full_disk_access": true
    }
   ],
   "status": "needs_full_disk_access"
  },
  {
   "id": "app_data",
   "paths": [
    "/Users/demo/Library/Application Support"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Application Support/Steam",
     "title": "Steam",
     "path": "/Users/demo/Library/Application Support/Steam",
     "size": 21400000000,
     "size_known": true,
     "files": 48210,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/Application Support/MobileSync",
     "title": "MobileSync",
     "path": "/Users/demo/Library/Application Support/MobileSync",
     "size": 9800000000,
     "size_known": true,
     "files": 12,
     "date": 1763100000,
     "note": "Used by macOS; left alone."
    },
    {
     "id": "/Users/demo/Library/Application Support/Google",
     "title": "Google",
     "path": "/Users/demo/Library/Application Support/Google",
     "size": 7400000000,
     "size_known": true,
     "files": 30211,
     "date": 1763190000
    },
    {
     "id": "/Users/demo/Library/Application Support/Code",
     "title": "Code",
     "path": "/Users/demo/Library/Application Support/Code",
     "size": 4300000000,
     "size_known": true,
     "files": 21040,
     "date": 1763192000
    },
    {
     "id": "/Users/demo/Library/Application Support/CloudDocs",
     "title": "CloudDocs",
     "path": "/Users/demo/Library/Application Support/CloudDocs",
     "size": 3700000000,
     "size_known": true,
     "files": 8840,
     "date": 1763193000,
     "note": "Used by macOS; left alone."
    },
    {
     "id": "/Users/demo/Library/Application Support/Slack",
     "title": "Slack",
     "path": "/Users/demo/Library/Application Support/Slack",
     "size": 2600000000,
     "size_known": true,
     "files": 6120,
     "date": 1763191000
    }
   ]
  },
  {
   "id": "android",
   "paths": [
    "/Users/demo/Library/Android/sdk/system-images",
    "/Users/demo/.android/avd"
   ],
   "items": [
    {
     "id": "/Users/demo/Library/Android/sdk/system-images/android-35",
     "title": "android-35",
     "path": "/Users/demo/Library/Android/sdk/system-images/android-35",
     "size": 8300000000,
     "size_known": true,
     "files": 42,
     "date": 1758000000
    },
    {
     "id": "/Users/demo/.android/avd/Pixel_9_API_35.avd",
     "title": "Pixel_9_API_35.avd",
     "path": "/Users/demo/.android/avd/Pixel_9_API_35.avd",
     "size": 6200000000,
     "size_known": true,
     "files": 31,
     "date": 1762000000
    }
   ]
  },
  {
   "id": "developer_tools",
   "paths": [
    "/Library/Developer/CommandLineTools",
    "/Library/Developer/CoreSimulator"
   ],
   "items": [
    {
     "id": "/Library/Developer/CoreSimulator",
     "title": "Simulator runtimes",
     "path": "/Library/Developer/CoreSimulator",
     "size": 13399999999,
     "size_known": true,
     "files": 120411,
     "date": 1762400000
    },
    {
     "id": "/Library/Developer/CommandLineTools",
     "title": "Command Line Tools",
     "path": "/Library/Developer/CommandLineTools",
     "size": 4300000000,
     "size_known": true,
     "files": 41230,
     "date": 1761000000
    }
   ]
  },
  {
   "id": "swap_sleep",
   "paths": [
    "/private/var/vm/sleepimage"
   ],
   "items": [
    {
     "id": "swap",
     "title": "Swap",
     "detail": "Memory moved to the disk",
     "size": 7400000000,
     "size_known": true
    },
    {
     "id": "/private/var/vm/sleepimage",
     "title": "Sleep image",
     "path": "/private/var/vm/sleepimage",
     "size": 1100000000,
     "size_known": true,
     "files": 1,
     "date": 1763100000
    }
   ]
  },
  {
   "id": "macos_volumes",
   "paths": [],
   "items": [
    {
     "id": "volume:Preboot",
     "title": "Startup files (Preboot)",
     "detail": "Volume “Preboot”",
     "size": 7200000000,
     "size_known": true
    },
    {
     "id": "volume:Recovery",
     "title": "macOS Recovery",
     "detail": "Volume “Recovery”",
     "size": 1330000000,
     "size_known": true
    },
    {
     "id": "volume:Update",
     "title": "Software update files",
     "detail": "Volume “Update”",
     "size": 900000000,
     "size_known": true
    }
   ]
  },
  {
   "id": "temporary",
   "paths": [
    "/private/var/folders/x1/abcd1234efgh5678ijkl9012mnop3456"
   ],
   "items": [
    {
     "id": "/private/var/folders/x1/abcd1234efgh5678ijkl9012mnop3456/T",
     "title": "Temporary files",
     "path": "/private/var/folders/x1/abcd1234efgh5678ijkl9012mnop3456/T",
     "size": 2900000000,
     "size_known": true,
     "files": 10412,
     "date": 1763190000
    },
    {
     "id": "/private/var/folders/x1/abcd1234efgh5678ijkl9012mnop3456/C",
     "title": "Caches macOS keeps for you",
     "path": "/private/var/folders/x1/abcd1234efgh5678ijkl9012mnop3456/C",
     "size": 1600000000,
     "size_known": true,
     "files": 8120,
     "date": 1763180000
    }
   ]
  },
  {
   "id": "purgeable",
   "paths": [],
   "items": [
    {
     "id": "purgeable",
     "title": "Purgeable",
     "size": 21800000000,
     "size_known": true
    }
   ],
   "approximate": true
  },
  {
   "id": "other",
   "paths": [
    "/Library",
    "/Users/demo/Library"
   ],
   "items": [
    {
     "id": "/Library/Application Support",
     "title": "/Library › Application Support",
     "path": "/Library/Application Support",
     "size": 3200000000,
     "size_known": true,
     "files": 30110,
     "date": 1763000000
    },
    {
     "id": "/Users/demo/Library/Metadata",
     "title": "Library › Metadata",
     "path": "/Users/demo/Library/Metadata",
     "size": 1900000000,
     "size_known": true,
     "files": 42010,
     "date": 1763100000
    },
    {
     "id": "/Users/demo/Library/HTTPStorages",
     "title": "Library › HTTPStorages",
     "path": "/Users/demo/Library/HTTPStorages",
     "size": 1100000000,
     "size_known": true,
     "files": 5120,
     "date": 1763110000
    },
    {
     "id": "/Users/demo/Library/Keychains",
     "title": "Library › Keychains",
     "path": "/Users/demo/Library/Keychains",
     "size": 300000000,
     "size_known": true,
     "files": 12,
     "date": 1763120000
    },
    {
     "id": "/Users/demo/Library/Fonts",
     "title": "Library › Fonts",
     "path": "/Users/demo/Library/Fonts",
     "size": 550000000,
     "size_known": true,
     "files": 210,
     "date": 1762000000
    }
   ],
   "status": "partial",
   "status_note": "Some folders need Full Disk Access to measure."
  }
 ],
 "not_found": [
  {
   "id": "apfs_snapshots",
   "title": "Other snapshots of the startup disk"
  }
 ],
 "seconds": 4.2
})demo";

}  // namespace

// Gives other source files their way to the text, since kDemo sits in an unnamed namespace and
// can't be named outside this one. The returned view points straight at the string literal, which
// has static storage, so it stays valid for the whole run, costs no copy or allocation, and must
// not be freed or written to. Nothing is parsed here, and the compiler sees only a string, so a
// missing comma or brace in the JSON still builds and shows up only when a caller parses it. The
// view starts at the opening brace and ends at the closing one, with no surrounding whitespace.
std::string_view demo_report_text() { return kDemo; }

}  // namespace zelvar::storage
