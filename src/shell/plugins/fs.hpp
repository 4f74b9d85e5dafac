// The file system for the web interface. The grant check has admitted every path before a
// command runs (see grants::AccessControl::check); paths are absolute, or relative to the
// folder that `options.baseDir` names ("$APPLOCALDATA", ...). Bytes travel as base64 text.
//
// Whole files and folders:
//   exists {path} -> bool            stat, lstat {path} -> FileInfo     size {path} -> bytes
//   read_file {path} -> base64       read_text_file {path} -> text      read_dir {path} -> [entry]
//   write_file {path, data: base64, options?}   write_text_file {path, data: text, options?}
//     options: append, create (default true), createNew, mode; a whole write replaces the file
//     through a temporary name, keeping the old file's permissions unless `mode` is given
//   mkdir {path, options?: {recursive, mode}}    remove {path, options?: {recursive}}
//   rename {oldPath, newPath}   copy_file {fromPath, toPath}   truncate {path, len?}
// Streams (handles closed with plugin:resources|close):
//   open {path, options?: {read, write, append, truncate, create, createNew, mode}} -> rid
//   create {path} -> rid (read and write, created or emptied)
//   read {rid, len} -> base64 (empty at the end)   write {rid, data: base64} -> bytes written
//   seek {rid, offset, whence: 0 start | 1 current | 2 end} -> position
//   fstat {rid} -> FileInfo   ftruncate {rid, len?}
//   read_text_file_lines {path} -> rid   read_text_file_lines_next {rid} -> line | null (the end)
// Watching (fs_watch.hpp):
//   watch {paths, options?: {recursive, delayMs}} -> rid; events "fs://watch" to the calling
//   window: {rid, kind: "create" | "modify" | "remove" | "rename", paths}
//   unwatch {rid}
//
// FileInfo: {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime (ms since the epoch,
// null when unknown), readonly, mode, uid, gid, dev, ino, nlink, blksize, blocks}.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

nlohmann::json file_info(const struct ::stat& st);

// "failed to {what} {path}: {system message} (os error {n})"
std::string io_error_text(std::string_view what, const std::filesystem::path& path, const std::error_code& ec);

Plugin fs_plugin();

}  // namespace corvanta::shell::plugins
