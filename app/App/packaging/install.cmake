# Run by cmake --install after the bundle is in place: the link to its program, the launcher
# entry and the metrics service. Takes HALVORA_INSTALL_BUNDLE (the bundle, relative to the prefix),
# HALVORA_DESKTOP_TEMPLATE and HALVORA_SERVICE_TEMPLATE.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${prefix}/bin")
file(CREATE_LINK "../${HALVORA_INSTALL_BUNDLE}/Contents/MacOS/Halvora" "${prefix}/bin/halvora" SYMBOLIC)
message(STATUS "Installing: ${prefix}/bin/halvora")

# The launcher starts the installed program. A desktop entry wants its path in double quotes with
# the characters the quotes reserve escaped, then every backslash doubled as in any text value,
# and "%" doubled.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "`" "\\`" program "${program}")
string(REPLACE "$" "\\$" program "${program}")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_DESKTOP_EXEC "\"${program}\"")
configure_file("${HALVORA_DESKTOP_TEMPLATE}" "${prefix}/share/applications/halvora.desktop" @ONLY)
message(STATUS "Installing: ${prefix}/share/applications/halvora.desktop")

# The metrics service runs the installed program too. A unit file wants the path in double quotes
# with "%" (its specifiers) doubled; install-prefix.cmake refused what it can't hold at all.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_SERVICE_EXEC "\"${program}\"")
configure_file("${HALVORA_SERVICE_TEMPLATE}" "${prefix}/lib/systemd/system/halvora-metrics.service" @ONLY)
message(STATUS "Installing: ${prefix}/lib/systemd/system/halvora-metrics.service")
