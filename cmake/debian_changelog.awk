# Turns CHANGELOG.md into the Debian changelog of a native package:
#   awk -v package=qel32 -v maintainer="Name <address>" -f debian_changelog.awk CHANGELOG.md
# "## Unreleased (VERSION, YYYY-MM-DD)" or "## VERSION (YYYY-MM-DD)" opens
# an entry dated by that day, "### Topic" a group within it, a "- " line a
# bullet and a more deeply indented "- " line a bullet under it. Markdown
# marks are dropped and lines wrapped to fit 80 columns.

function flush_text(    words, n, i, line, prefix) {
    if (text == "") return
    gsub(/\*\*/, "", text)
    gsub(/`/, "\"", text)
    n = split(text, words, / +/)
    prefix = first_prefix
    line = ""
    for (i = 1; i <= n; i++) {
        if (words[i] == "") continue
        if (line != "" && length(prefix line " " words[i]) > 78) {
            print prefix line
            prefix = next_prefix
            line = ""
        }
        line = line == "" ? words[i] : line " " words[i]
    }
    if (line != "") print prefix line
    text = ""
}

# The day of the week of a date, 0 for Sunday (Sakamoto's method).
function weekday(y, m, d,    t) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    if (m < 3) y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function close_entry(    parts, days, months) {
    flush_text()
    if (!in_entry) return
    if (day == "") {
        print "CHANGELOG.md: the entry for " version " has no dated day" > "/dev/stderr"
        failed = 1
        exit 1
    }
    split(day, parts, "-")
    split("Sun Mon Tue Wed Thu Fri Sat", days, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
    print ""
    printf " -- %s  %s, %02d %s %d 00:00:00 +0000\n", maintainer,
        days[weekday(parts[1] + 0, parts[2] + 0, parts[3] + 0) + 1], parts[3] + 0, months[parts[2] + 0], parts[1]
    in_entry = 0
}

/^## / {
    close_entry()
    if (printed) print ""
    unreleased = $2 == "Unreleased"
    version = unreleased ? $3 : $2
    gsub(/[(),]/, "", version)
    day = match($0, /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/) ? substr($0, RSTART, RLENGTH) : ""
    distribution = unreleased ? "UNRELEASED" : "unstable"
    print package " (" version ") " distribution "; urgency=medium"
    in_entry = 1
    printed = 1
    next
}
!in_entry { next }
/^### / {
    flush_text()
    print ""
    print "  [ " substr($0, 5) " ]"
    next
}
/^$/ { flush_text(); next }
/^- / {
    flush_text()
    text = substr($0, 3)
    first_prefix = "  * "
    next_prefix = "    "
    next
}
/^  +- / {
    flush_text()
    sub(/^ +- /, "")
    text = $0
    first_prefix = "    - "
    next_prefix = "      "
    next
}
{
    sub(/^ +/, "")
    if (text == "") {
        text = $0
        first_prefix = "  * "
        next_prefix = "    "
    } else {
        text = text " " $0
    }
}
END {
    if (!failed) close_entry()
}
