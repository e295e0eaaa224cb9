# Where an installed copy lives: an add-on package after the file-system hierarchy's rules for
# such packages. The four programs side by side in one directory (they find each other there),
# the settings in /etc/opt, the log in /var/opt, the monitoring state in /var/lib, the commands
# on the PATH through links, and the manual pages, the unit, the desktop entry and the documents
# where the system looks for them.
# The build tree keeps everything beside the programs.
set(VYN_INSTALL_PROGRAM_DIR /opt/vyn/bin CACHE PATH "The programs' directory")
set(VYN_INSTALL_SETTINGS_DIR /etc/opt/vyn CACHE PATH "The directory of Vyn.ini")
set(VYN_INSTALL_LOG_DIR /var/opt/vyn CACHE PATH "The directory of Log.txt")
set(VYN_INSTALL_STATE_DIR /var/lib/vyn/state CACHE PATH "The directory of VynState.json")
set(VYN_INSTALL_COMMAND_DIR /usr/bin CACHE PATH "Where the commands are linked")
set(VYN_INSTALL_MANUAL_DIR /usr/share/man CACHE PATH "The manual pages")
set(VYN_INSTALL_UNIT_DIR /lib/systemd/system CACHE PATH "The systemd unit")
set(VYN_INSTALL_DATA_DIR /usr/share CACHE PATH "Desktop entry, icons, documents")
