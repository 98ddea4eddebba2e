# Turns CHANGELOG.md into the Debian changelog of a native package:
#   awk -v package=qel32 -v maintainer="Name <address>" -f debian_changelog.awk CHANGELOG.md
# "## VERSION (unreleased)" or "## VERSION" opens an entry, "### YYYY-MM-DD"
# a day within it (the newest day dates the entry), a paragraph becomes a
# bullet and a "- " line a bullet under it. Markdown marks are dropped and
# lines wrapped to fit 80 columns.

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
    version = $2
    distribution = $0 ~ /\(unreleased\)/ ? "UNRELEASED" : "unstable"
    print package " (" version ") " distribution "; urgency=medium"
    in_entry = 1
    printed = 1
    day = ""
    next
}
!in_entry { next }
/^### / {
    flush_text()
    if (day == "") day = $2
    print ""
    print "  [ " $2 " ]"
    next
}
/^$/ { flush_text(); next }
/^- / {
    flush_text()
    text = substr($0, 3)
    first_prefix = "    - "
    next_prefix = "      "
    next
}
{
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
