#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Which of the given paths dpkg holds (a package's file or folder, or a path it diverts), under any
# name each has on this machine: the install asks it before it writes anything
# (install-prefix.cmake), uninstall.sh before it removes anything. dpkg knows each file by one name,
# and a path can reach the same file by others: a link, "." or ".." on the way, a bind mount of its
# folder or of one above it, another mount of the same file system, or the twin a merged /usr gives
# it (each /X the system makes a link to usr/X, such as /bin or /lib64, is one folder with /usr/X).
# So each path is judged by what it reaches: its folder with links, "." and ".." resolved (a link as
# its last part is the file itself, which the install replaces and the uninstall removes), then the
# deepest of that which exists, or the path itself where something is mounted on it. That object is
# named by every mount of its file system that shows it, as the kernel's mount table has them, each
# name kept only where it is the same object (its device and inode); what doesn't exist yet follows.
# Each of those names, and its twin across the merged /usr, is asked of dpkg.
#   dpkg-holders.sh [--staging DIR] PATH...
# For each name of a PATH that dpkg holds, one line of fields apart by tabs:
#   <the PATH's number, from 1>  path  <the name>  <the name dpkg knows>  <holder>
# the holder "package <names>" (at most three, then how many others), "local diversion of <path>" or
# "diversion by <package> of <path>", the path the diversion is of as dpkg lists it (which
# dpkg-divert --remove takes, whichever end of the diversion the name is). With --staging, every
# folder on the way to each PATH's folder that exists and doesn't lie above the staging folder DIR
# is judged as well, by what the kernel says it is (its device and inode), not by a name: where it
# is a folder dpkg lists, its line says "folder" for "path" and names it as dpkg does. A staging folder holds none of the machine's folders, whether in
# it, reached from it by a bind mount or a link at any depth, or by "..".
# A PATH not given in full is taken from the current folder, as the install takes it; one that holds
# a tab or a line break ends it with status 2. Where dpkg's database exists and what it holds can't
# be asked (no dpkg-query, a dpkg-query that fails, leaves a question unanswered or lists packages
# without their files), or not every name of a folder can be told (no mount table to read, a root
# folder the table shows no mount at, as in a chroot, a bind mount whose source no mount in the
# table shows), it ends with status 3 and one line saying what couldn't be checked: its callers then
# write and remove nothing. A machine without dpkg's database has no package to protect.
set -euo pipefail
# Each pipe's last command runs in this shell: no process substitution, which needs /dev/fd.
shopt -s lastpipe
staging=""
if [ "${1-}" = --staging ]; then
    staging=$2
    shift 2
fi
for path; do
    case $path in
        *$'\t'* | *$'\n'* | "")
            echo "dpkg-holders.sh: \"$path\" can't be asked about: only a path without tabs or line breaks can" >&2
            exit 2 ;;
    esac
done
# dpkg's database: without its status file, no package is installed.
[ $# -gt 0 ] && [ -e /var/lib/dpkg/status ] || exit 0
# What couldn't be checked: the callers stop on it.
unchecked() {
    echo "dpkg-holders.sh: $1" >&2
    exit 3
}
command -v dpkg-query >/dev/null ||
    unchecked "dpkg-query isn't on PATH"

# The kernel's mount table: each mount's device, the folder of its file system it shows (its root),
# where it is and on which mount, as the kernel escapes them ("\040" for a space and the like), and
# whether it shows its file system whole: its root folder, or (btrfs) the subvolume it mounts.
declare -A dev_of=() root_of=() point_of=() parent_of=() on=() whole=()
mounts=()
# Without it, a bind mount's other names can't be found: nothing can be told. It is read whole
# first, so that a read that fails says why in the system's words, and nothing else.
no_table="the kernel's mount table (/proc/self/mountinfo) can't be read"
table=$(LC_ALL=C cat /proc/self/mountinfo 2>&1) || unchecked "$no_table (${table##*: })"
while read -r id parent dev root point _ fields; do
    [ -n "$id" ] || continue
    printf -v root %b "$root"
    printf -v point %b "$point"
    dev_of[$id]=$dev root_of[$id]=$root point_of[$id]=$point parent_of[$id]=$parent
    # After the optional fields and " - ": the file system's type, its source and its options.
    fields=" $fields"
    fields=${fields#* - }
    read -r _ _ options <<<"$fields"
    case $root,$fields,$options, in
        /,*) whole[$id]=1 ;;
        *,"btrfs "*,*",subvol=$root,"*) whole[$id]=1 ;;
    esac
    # A mount made on another at the same place lies on that one: the last is the one seen.
    on["$parent $point"]=$id
    mounts+=("$id")
done <<<"$table"
[ ${#mounts[@]} -gt 0 ] || unchecked "$no_table (it lists no mount)"
# The mount / is on: the one at / on no mount the table shows, then each made on it. Where there is
# none (a chroot into a folder that is no mount of its own), the mounts that show this root folder
# lie outside what the table shows, and so may the other names of every folder.
top=""
for id in "${mounts[@]}"; do
    [ "${point_of[$id]}" != / ] || [ -n "${dev_of[${parent_of[$id]}]+set}" ] || top=$id
done
while [ -n "$top" ] && [ -n "${on["$top /"]+set}" ]; do top=${on["$top /"]}; done
[ -n "$top" ] || unchecked "the kernel's mount table (/proc/self/mountinfo) shows no mount at this root folder /, as in a chroot, so the other names of its folders can't be told"

# Sets `mount` to the mount the existing, resolved path `1` is on, followed down from / as the
# kernel does: at each folder on the way, the mount made there last, if any.
mount_of() {
    local walked="" part parts
    mount=$top
    IFS=/ read -r -a parts <<<"${1#/}"
    for part in ${parts[@]+"${parts[@]}"}; do
        walked+=/$part
        while [ -n "${on["$mount $walked"]+set}" ]; do mount=${on["$mount $walked"]}; done
    done
}

# Sets `below` to what the path `1` is below the folder `2` ("" for the folder itself), or fails
# where it isn't in that folder.
below_of() {
    local folder=${2%/}
    case $1 in
        "$2") below="" ;;
        "$folder"/*) below=${1#"$folder"} ;;
        *) return 1 ;;
    esac
}

# Sets `names` to every name of the existing, resolved path `1`: where each mount of its file system
# shows it, and the same object there (its device and inode). A bind mount whose source lies where
# no mount the table shows, whole or as this root folder's, has names the table can't tell.
object_names() {
    local object=$1 inner other root below name placed=""
    names=("$object")
    mount_of "$object"
    for other in "${mounts[@]}"; do
        [ "${dev_of[$other]}" = "${dev_of[$mount]}" ] || continue
        [ -n "${whole[$other]+set}" ] || [ "$other" = "$top" ] || continue
        ! below_of "${root_of[$mount]}" "${root_of[$other]}" || { placed=1; break; }
    done
    [ -n "$placed" ] ||
        unchecked "$object is on a bind mount at ${point_of[$mount]} of ${root_of[$mount]} (device ${dev_of[$mount]}), which no mount in the kernel's mount table (/proc/self/mountinfo) holds, so its other names can't be told"
    # Where the object lies in its file system. (Each folder is taken without its last slash,
    # "" for /, before a pattern is made of it.)
    below_of "$object" "${point_of[$mount]}" || return 0
    root=${root_of[$mount]%/}
    inner=${root}${below}
    for other in "${mounts[@]}"; do
        [ "${dev_of[$other]}" = "${dev_of[$mount]}" ] || continue
        below_of "$inner" "${root_of[$other]}" || continue
        name=${point_of[$other]%/}$below
        name=${name:-/}
        if [ "$name" != "$object" ] && [ "$name" -ef "$object" ]; then names+=("$name"); fi
    done
}

# The folders the system's merged /usr joins: each /X that is a link to /usr/X.
merged=()
for link in /*; do
    if [ -L "$link" ] && [ "$link" -ef "/usr$link" ]; then merged+=("${link#/}"); fi
done
# Sets `twin` to the other name `1` has on a merged /usr, or to nothing.
twin_of() {
    local folder
    twin=""
    for folder in ${merged[@]+"${merged[@]}"}; do
        case $1 in
            "/usr/$folder" | "/usr/$folder/"*) twin=${1#/usr} ;;
            "/$folder" | "/$folder/"*) twin=/usr$1 ;;
        esac
    done
}

# Each path's folder, and the staging folder, resolved (realpath -m resolves what exists and keeps
# the rest as written).
folders=() bases=()
for path; do
    while [ "$path" != / ] && [ "${path%/}" != "$path" ]; do path=${path%/}; done
    folder=${path%/*}
    [ "$folder" != "$path" ] || folder=.
    folders+=("${folder:-/}")
    bases+=("${path##*/}")
done
[ -z "$staging" ] || folders+=("$staging")
realpath -m -z -- "${folders[@]}" | mapfile -d '' resolved
if [ ${#resolved[@]} -ne ${#folders[@]} ]; then
    echo "dpkg-holders.sh: the folders of $* can't all be resolved" >&2
    exit 2
fi
[ -z "$staging" ] || staging=${resolved[$#]}

# Every name each path has, with its twin: `asked`, by number, holds "<name>\t<name or twin>"
# lines.
declare -A asked=() known=() names_of=()
queries=()
ask() { # KIND NUMBER REST NAME...: each NAME of the deepest object that exists, with REST below it
    local key="$1 $2" rest=$3 name full
    shift 3
    for name; do
        full=$name
        [ -z "$rest" ] || full=${name%/}/$rest
        twin_of "$full"
        for query in "$full" ${twin:+"$twin"}; do
            asked[$key]+="$full"$'\t'"$query"$'\n'
            queries+=("$query")
        done
    done
}
# The names of the existing, resolved path `1`, once for each.
names_of() {
    local IFS=$'\t'
    if [ -z "${names_of[$1]+set}" ]; then
        object_names "$1"
        names_of[$1]="${names[*]}"
    fi
    read -r -a names <<<"${names_of[$1]}"
}
for ((i = 0; i < $#; i++)); do
    full=${resolved[i]%/}/${bases[i]}
    [ -n "${bases[i]}" ] || full=${resolved[i]}
    # The deepest folder that exists, and the rest below it.
    folder=$full rest=""
    while [ "$folder" != / ] && { [ -L "$folder" ] || [ ! -d "$folder" ]; }; do
        rest=${folder##*/}${rest:+/$rest}
        folder=${folder%/*}
        folder=${folder:-/}
    done
    # Or the path itself, where something is mounted on it (a file's bind mount).
    object=$folder
    if [ -n "$rest" ] && [ -e "$full" ] && [ ! -L "$full" ]; then
        mount_of "$full"
        if [ -n "$mount" ] && [ "${point_of[$mount]}" = "$full" ]; then object=$full rest=""; fi
    fi
    names_of "$object"
    ask path $((i + 1)) "$rest" "${names[@]}"
done

# Sets `holder` to how the packages `1` ("a, b, c", as dpkg-query gives them) are named: a folder
# many packages share by three of them.
holder_of() {
    local packages
    IFS=, read -r -a packages <<<"$1"
    holder="package $1"
    [ ${#packages[@]} -le 3 ] ||
        holder="package ${packages[0]},${packages[1]},${packages[2]} and $((${#packages[@]} - 3)) others"
}

# What dpkg holds of those names, asked once of the machine's own database: its arguments are
# patterns, so the characters that match others stand for themselves. Each question has its answer
# or dpkg-query's word that nothing matches it; anything else is a question it didn't answer.
printf '%s\n' "${queries[@]}" | sed 's/[][*?\\]/\\&/g' | mapfile -t patterns
# dpkg-query names a diversion by two lines, the path it is of first, then where it goes: a name at
# either end is held, and the diversion is named by the first.
declare -A unmatched=()
other="" diverted=""
answers=$(env -u DPKG_ADMINDIR -u DPKG_ROOT LC_ALL=C dpkg-query -S "${patterns[@]}" 2>&1) && status=0 || status=$?
while IFS= read -r line; do
    case $line in
        "dpkg-query: no path found matching pattern "*)
            unmatched[${line#dpkg-query: no path found matching pattern }]=1
            continue ;;
        "dpkg-query: "*)
            [ -n "$other" ] || other=$line
            continue ;;
        "local diversion from: /"* | "diversion by "*" from: /"*) diverted=/${line#*: /} ;;&
        "local diversion "*": /"*) holder="local diversion of $diverted" ;;
        "diversion by "*" from: /"* | "diversion by "*" to: /"*)
            holder=${line#diversion by }
            holder="diversion by ${holder%% *} of $diverted" ;;
        *": /"*) holder_of "${line%%: /*}" ;;
        *)
            [ -n "$other" ] || other=$line
            continue ;;
    esac
    path=/${line#*: /}
    [ -n "${known[$path]+set}" ] || known[$path]=$holder
done <<<"$answers"
[ "$status" -le 1 ] || unchecked "dpkg-query -S failed (exit $status${other:+: $other})"
for ((k = 0; k < ${#queries[@]}; k++)); do
    [ -n "${known[${queries[k]}]+set}" ] || [ -n "${unmatched[${patterns[k]}]+set}" ] ||
        unchecked "dpkg-query -S gave no answer about ${queries[k]} (exit $status${other:+: $other})"
done

# With --staging, each folder on the way to each path's folder, as spelled, that exists and isn't
# above the staging folder: what it is (its device and inode) is compared with each folder dpkg
# lists. A bind mount shows the same device and inode as the folder it binds, whatever the mount
# table says, and a link or ".." reaches it itself.
declare -A way_of=() id_of=() lists=() holders_of=()
if [ -n "$staging" ]; then
    ways=()
    for ((i = 0; i < $#; i++)); do
        spelled=${folders[i]}
        [ "${spelled#/}" != "$spelled" ] || spelled=$PWD/$spelled
        IFS=/ read -r -a parts <<<"${spelled#/}"
        walked=""
        for part in ${parts[@]+"${parts[@]}"}; do
            [ -n "$part" ] || continue
            walked+=/$part
            [ -n "${way_of[$walked]+set}" ] || { way_of[$walked]=; ways+=("$walked"); }
            way_of[$walked]+=" $i"
        done
    done
    inside=()
    if [ ${#ways[@]} -gt 0 ]; then
        realpath -m -z -- "${ways[@]}" | mapfile -d '' real_ways
        for ((k = 0; k < ${#ways[@]}; k++)); do
            [ -d "${ways[k]}" ] || continue
            [ "${real_ways[k]}" = "$staging" ] || ! below_of "$staging" "${real_ways[k]}" || continue
            inside+=("${ways[k]}")
        done
    fi
    if [ ${#inside[@]} -gt 0 ]; then
        stat -L -c '%d:%i' -- "${inside[@]}" 2>/dev/null | mapfile -t ids || true
        [ ${#ids[@]} -eq ${#inside[@]} ] || unchecked "the folders in the staging folder $staging can't all be looked at"
        for ((k = 0; k < ${#inside[@]}; k++)); do id_of[${inside[k]}]=${ids[k]}; done
        # perl-base is Essential, as dpkg is: where dpkg's database is, so is perl, which looks at
        # every folder dpkg lists in a second where stat(1) would take several.
        command -v perl >/dev/null || unchecked "perl isn't on PATH"
        # Each match says whether the name is the folder's own, reached through no link (a merged /usr's
        # /lib/systemd is /usr/lib/systemd's), so that the own name is given first. The last line
        # counts the packages and names the first one whose files the listing left out: every
        # package whose files are on this machine (any state but not installed or only its
        # configuration kept) lists them, its folder "/." at least.
        # shellcheck disable=SC2016 # the format is dpkg-query's, the program perl's
        env -u DPKG_ADMINDIR -u DPKG_ROOT dpkg-query -W -f '${binary:Package}\t${db:Status-Abbrev}\n${db-fsys:Files}' \
            2>/dev/null | perl -MCwd=abs_path -e '
            my %wanted = map { $_ => 1 } @ARGV;
            my ($package, $count, $files, $unlisted, %id) = ("", 0, 1, "");
            sub ended { $unlisted = $package if !$files && $unlisted eq ""; }
            while (my $line = <STDIN>) {
                chomp $line;
                if ($line !~ s/^ //) {
                    ended();
                    ($package, my $status) = split /\t/, $line, 2;
                    $files = defined $status && $status =~ /^.[nc]/ ? 1 : 0;
                    $count++;
                    next;
                }
                $files = 1;
                $id{$line} //= do { my @s = stat $line; @s && -d _ ? "$s[0]:$s[1]" : "" };
                next unless $wanted{$id{$line}};
                my $own = (abs_path($line) // "") eq $line ? 0 : 1;
                print "$id{$line}\t$line\t$package\t$own\n";
            }
            ended();
            print "$count\t$unlisted\n";' "${ids[@]}" | mapfile -t matched || unchecked "dpkg-query -W failed"
        IFS=$'\t' read -r count unlisted <<<"${matched[-1]:-0}"
        [ "$count" -gt 0 ] || unchecked "dpkg-query -W listed no package"
        [ -z "$unlisted" ] || unchecked "dpkg-query -W listed the package $unlisted without the files it holds"
        unset 'matched[-1]'
        for pass in 0 1; do
            for line in ${matched[@]+"${matched[@]}"}; do
                IFS=$'\t' read -r id path package own <<<"$line"
                [ "$own" = "$pass" ] || continue
                [ -n "${holders_of[$path]+set}" ] || lists[$id]+=$path$'\t'
                holders_of[$path]+=${holders_of[$path]:+, }$package
            done
        done
    fi
fi

for ((i = 1; i <= $#; i++)); do
    while IFS=$'\t' read -r name query; do
        [ -z "$query" ] || [ -z "${known[$query]+set}" ] || printf '%s\tpath\t%s\t%s\t%s\n' "$i" "$name" "$query" "${known[$query]}"
    done <<<"${asked["path $i"]-}"
    # Each folder dpkg lists once, the one nearest the staging folder first.
    declare -A said=()
    for way in ${inside[@]+"${inside[@]}"}; do
        [[ "${way_of[$way]} " == *" $((i - 1)) "* ]] || continue
        IFS=$'\t' read -r -a listed <<<"${lists[${id_of[$way]}]-}"
        for path in ${listed[@]+"${listed[@]}"}; do
            [ -z "${said[$path]+set}" ] || continue
            said[$path]=1
            holder_of "${holders_of[$path]}"
            printf '%s\tfolder\t%s\t%s\t%s\n' "$i" "$path" "$path" "$holder"
        done
    done
    unset said
done
