# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that fetch from Debian themselves (debian-root.sh, tests/vm/vm.sh).
# The Debian mirror this machine's apt itself uses (a local mirror, a proxy), read from its
# sources, deb822 (.sources) or one-line (.list); its security archive is passed over.
apt_mirror() {
    local lists=() sources=() file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -r "$file" ] && lists+=("$file"); done
    for file in /etc/apt/sources.list.d/*.sources; do [ -r "$file" ] && sources+=("$file"); done
    {
        [ ${#lists[@]} -eq 0 ] || awk '$1 == "deb" {
            sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, "")
            if ($2 !~ /-security$|\/updates$/) print $1
        }' "${lists[@]}"
        [ ${#sources[@]} -eq 0 ] || awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && suites !~ /-security/) print uri
                types = ""; uri = ""; suites = ""; enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, all, /[ \t]+/); uri = all[1] }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = tolower($0) }
            END { flush() }' "${sources[@]}"
    } | head -1
}
