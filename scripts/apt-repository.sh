#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes (or adds to) a signed apt repository of Halvora's packages, for any static web host:
#   apt-repository.sh --key FINGERPRINT --url URL --out FOLDER [--valid-days DAYS] [PACKAGE.deb...]
# FINGERPRINT is the whole fingerprint of the signing key in gpg's keyring (GNUPGHOME when set):
# one key, which alone goes into the keyring the repository hands out. URL is where FOLDER will be
# served from. The packages go into FOLDER/pool (those put there before stay, so apt sees every
# version and upgrades to the newest); FOLDER/dists/stable holds the indexes and the Release file,
# signed as InRelease and Release.gpg. The Release is valid for DAYS days (30 unless said): apt
# refuses it after its Valid-Until, so an old index can't be replayed to a client for ever, and the
# repository is signed again before then, by running this again (without packages it only indexes
# and signs the pool anew). Beside them: halvora-archive-keyring.gpg, the public key for
# /usr/share/keyrings, and halvora.sources, the deb822 source that names it (Signed-By), for
# /etc/apt/sources.list.d. Upload FOLDER as it is; apt needs no more of the host than plain files
# over HTTPS.
set -euo pipefail
usage() {
    echo "usage: apt-repository.sh --key FINGERPRINT --url URL --out FOLDER [--valid-days DAYS] [PACKAGE.deb...]" >&2
    exit 2
}
key="" url="" out="" days=30
while [ $# -gt 0 ]; do
    case $1 in
        --key) key=${2-}; shift 2 || usage ;;
        --url) url=${2-}; shift 2 || usage ;;
        --out) out=${2-}; shift 2 || usage ;;
        --valid-days) days=${2-}; shift 2 || usage ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ -n "$key" ] && [ -n "$url" ] && [ -n "$out" ] || usage
case $days in
    '' | *[!0-9]* | 0*) echo "apt-repository.sh: --valid-days takes a whole number of days from 1 up, not \"$days\"" >&2; exit 2 ;;
esac
[ ${#days} -le 4 ] || { echo "apt-repository.sh: --valid-days $days is more than 9999 days" >&2; exit 2; }
for tool in apt-ftparchive gpg dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "apt-repository.sh: $tool is missing (apt-utils, gpg, dpkg)" >&2; exit 1; }
done
# Exactly one key, named by its whole fingerprint: a name, an e-mail address or a short id may match
# several, and every key exported goes into the keyring apt trusts for the repository.
key=$(printf '%s' "$key" | tr 'a-f' 'A-F')
case $key in
    *[!0-9A-F]*) key_ok="" ;;
    *) [ ${#key} -eq 40 ] || [ ${#key} -eq 64 ] && key_ok=1 || key_ok="" ;;
esac
[ -n "$key_ok" ] || {
    echo "apt-repository.sh: --key takes the signing key's whole fingerprint (40 or 64 hexadecimal digits, as" \
        "\"gpg --list-secret-keys --with-colons\" gives it on its fpr line), so that exactly one key signs and is" \
        "handed out" >&2
    exit 2
}
keys=$({ gpg --batch --with-colons --list-secret-keys "$key" 2>/dev/null || true; } | awk -F: '$1 == "sec" { n++ } END { print n + 0 }')
[ "$keys" -eq 1 ] || { echo "apt-repository.sh: gpg has no secret key with the fingerprint $key to sign with" >&2; exit 1; }

suite=stable
[ $# -gt 0 ] || [ -n "$(find "$out/pool/main/h/halvora" -maxdepth 1 -name '*.deb' 2>/dev/null)" ] ||
    { echo "apt-repository.sh: $out/pool holds no package yet, and none was given" >&2; exit 1; }
mkdir -p "$out/pool/main/h/halvora"
for deb in "$@"; do
    package=$(dpkg-deb --field "$deb" Package 2>/dev/null) ||
        { echo "apt-repository.sh: $deb is no Debian package" >&2; exit 1; }
    case $package in halvora | halvora-dbgsym) ;; *) echo "apt-repository.sh: $deb is $package, not Halvora's" >&2; exit 1 ;; esac
    # Under Debian's own name for it, so that each version keeps a file of its own.
    version=$(dpkg-deb --field "$deb" Version)
    arch=$(dpkg-deb --field "$deb" Architecture)
    cp -f "$deb" "$out/pool/main/h/halvora/${package}_${version#*:}_$arch.deb"
done

cd "$out"
archs=$(for deb in pool/main/h/halvora/*.deb; do dpkg-deb --field "$deb" Architecture; done | sort -u | grep -vx all || true)
[ -n "$archs" ] || archs=amd64
rm -rf "dists/$suite"
for arch in $archs; do
    dir=dists/$suite/main/binary-$arch
    mkdir -p "$dir"
    apt-ftparchive --arch "$arch" packages pool >"$dir/Packages"
    gzip -9nkf "$dir/Packages"
done
apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=Halvora -o APT::FTPArchive::Release::Label=Halvora \
    -o APT::FTPArchive::Release::Suite=$suite -o APT::FTPArchive::Release::Codename=$suite \
    -o APT::FTPArchive::Release::Components=main \
    -o "APT::FTPArchive::Release::Architectures=$(echo $archs)" \
    -o "APT::FTPArchive::Release::ValidTime=$((days * 86400))" \
    release "dists/$suite" >"dists/$suite/Release.new"
mv -f "dists/$suite/Release.new" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --clearsign -o "dists/$suite/InRelease" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --armor --detach-sign -o "dists/$suite/Release.gpg" "dists/$suite/Release"
gpg --batch --yes --export "$key" >halvora-archive-keyring.gpg.new
[ "$(gpg --batch --with-colons --show-keys halvora-archive-keyring.gpg.new 2>/dev/null | grep -c '^pub:')" -eq 1 ] ||
    { echo "apt-repository.sh: the exported keyring doesn't hold exactly the one key $key" >&2; exit 1; }
mv -f halvora-archive-keyring.gpg.new halvora-archive-keyring.gpg
cat >halvora.sources <<SOURCES
Types: deb
URIs: $url
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/halvora-archive-keyring.gpg
SOURCES
echo "The repository: $out (serve it as $url); its Release is valid until $(sed -n 's/^Valid-Until: //p' "dists/$suite/Release"): sign it again before then"
