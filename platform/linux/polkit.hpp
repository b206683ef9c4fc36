// Which of our programs polkit lets pkexec run as root: the programs Halvora's installed actions
// name. A program is run through pkexec only when its action names it (so polkit asks by that
// action's rules rather than pkexec's generic one, which would ask for a password every time),
// and only when root owns it and nobody else can change it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvar::platform::polkit {

inline constexpr std::string_view kReadHealth = "com.kestrune.halvora.read-health";
inline constexpr std::string_view kCheckFileSystem = "com.kestrune.halvora.check-file-system";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";

// Halvora's actions file in the folder polkit reads.
std::string actions_file();

// The path the action `action` in the actions file `policy` names as its program, when that is
// `program` (compared after resolving links), spelled as the action has it: pkexec finds the
// action by that path. With `owned_by_root`, also only when root owns the program and no one else
// may write it.
std::optional<std::string> action_program(const std::string& policy, std::string_view action,
                                          const std::string& program, bool owned_by_root);

}  // namespace zelvar::platform::polkit
