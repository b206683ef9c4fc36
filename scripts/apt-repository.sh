#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes (or adds to) a signed apt repository of Halvora's packages, for any static web host:
#   apt-repository.sh --key KEY --url URL --out FOLDER PACKAGE.deb...
# KEY is the signing key's id or fingerprint in gpg's keyring (GNUPGHOME when set); URL is where
# FOLDER will be served from. The packages go into FOLDER/pool (those put there before stay, so
# apt sees every version and upgrades to the newest); FOLDER/dists/stable holds the indexes and
# the Release file, signed as InRelease and Release.gpg. Beside them: halvora-archive-keyring.gpg,
# the public key for /usr/share/keyrings, and halvora.sources, the deb822 source that names it
# (Signed-By), for /etc/apt/sources.list.d. Upload FOLDER as it is; apt needs no more of the host
# than plain files over HTTPS.
set -euo pipefail
usage() { echo "usage: apt-repository.sh --key KEY --url URL --out FOLDER PACKAGE.deb..." >&2; exit 2; }
key="" url="" out=""
while [ $# -gt 0 ]; do
    case $1 in
        --key) key=${2-}; shift 2 || usage ;;
        --url) url=${2-}; shift 2 || usage ;;
        --out) out=${2-}; shift 2 || usage ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ -n "$key" ] && [ -n "$url" ] && [ -n "$out" ] && [ $# -gt 0 ] || usage
for tool in apt-ftparchive gpg dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "apt-repository.sh: $tool is missing (apt-utils, gpg, dpkg)" >&2; exit 1; }
done
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
    { echo "apt-repository.sh: gpg has no secret key $key to sign with" >&2; exit 1; }

suite=stable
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
    release "dists/$suite" >"dists/$suite/Release.new"
mv -f "dists/$suite/Release.new" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --clearsign -o "dists/$suite/InRelease" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --armor --detach-sign -o "dists/$suite/Release.gpg" "dists/$suite/Release"
gpg --batch --yes --export "$key" >halvora-archive-keyring.gpg.new
mv -f halvora-archive-keyring.gpg.new halvora-archive-keyring.gpg
cat >halvora.sources <<SOURCES
Types: deb
URIs: $url
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/halvora-archive-keyring.gpg
SOURCES
echo "The repository: $out (serve it as $url)"
