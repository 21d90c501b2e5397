// Container images as the tree they present (-archives): docker save's
// tarballs and OCI image layouts, as a tar or a directory. Their layers are
// read top first, each once, and a member is reported only when no upper
// layer hides it (ImageMerge). Nothing is written: the layers of a tar are
// its members, read where they stand.
#pragma once

#include <string>

#include "business_cus/archive_scan.h"
#include "business_cus/githash.h"
#include "business_cus/select.h"

namespace tessary::business_cus {

/// Scans the tar that `tar` reads, a container image of the form `image`
/// (ImageTarKind), as the tree the image presents: docker save's by its
/// manifest.json (its first image), an OCI layout's by its index.json. An
/// image whose documents cannot be read is one skip and nothing else.
void ScanImageTar(ImageTarReads* tar, ImageTar image);

/// Whether the directory open at `dir_fd` is an OCI image layout: holds the
/// regular files oci-layout and index.json.
bool IsImageDir(int dir_fd);

/// Scans the OCI image layout open at `dir_fd` as the tree its image
/// presents, handing each selected member and each skip to `sink` as
/// ScanArchive does, paths as inside the image ("usr/bin/ls"). Returns as
/// ScanArchive.
bool ScanImageDir(int dir_fd, const SelectionRules& rules, const ArchiveLimits& limits,
                  Hasher* hasher, ArchiveSink* sink, std::string* err);

}  // namespace tessary::business_cus
