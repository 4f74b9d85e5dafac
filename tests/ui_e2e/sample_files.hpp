// The sample data the dataset cases pick, show and stat, made in the case's temporary HOME: the
// interface reads none of it, so each file is only as real as a picker or a listing needs (the
// right name and magic bytes). Paths carry a blank, a non-ASCII letter, a quote, more than 50
// characters and a folder named like a file (v1.2).
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace corvanta::testing {

struct SampleFiles {
  std::filesystem::path root;        // $HOME/Données d'essai
  std::filesystem::path csv;         // UTF-8, a header, a quoted comma
  std::filesystem::path oph_index;   // ophthalmology index: oct and slo path columns
  std::filesystem::path dicom;       // a long folder path under v1.2: two .dcm and one without extension
  std::filesystem::path images;      // a PNG and a JPEG
  std::filesystem::path nifti;       // .nii and .nii.gz
  std::filesystem::path heidelberg;  // .sdb, .pdb, .e2e placeholders
  std::filesystem::path topcon;      // .fda placeholder
};

namespace sample_detail {

// A DICOM part-10 file as far as a sniffer looks: 128 bytes of preamble, then "DICM".
inline std::string dicom_bytes() { return std::string(128, '\0') + "DICM" + std::string("\x02\x00\x10\x00", 4); }

// A NIfTI-1 single-file header: 348 bytes, sizeof_hdr 348, the "n+1" magic at 344.
inline std::string nifti_bytes() {
  std::string h(352, '\0');
  h[0] = static_cast<char>(0x5c);
  h[1] = static_cast<char>(0x01);
  h.replace(344, 4, std::string("n+1\0", 4));
  return h;
}

inline std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A gzip member holding `data` in one stored (uncompressed) deflate block.
inline std::string gzip_stored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  const auto n = static_cast<std::uint16_t>(data.size());
  out += '\x01';
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(~n & 0xff);
  out += static_cast<char>((~n >> 8) & 0xff);
  out += data;
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le32(crc32(data));
  le32(static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace sample_detail

inline SampleFiles make_sample_files(const std::filesystem::path& home) {
  using namespace sample_detail;
  SampleFiles s;
  s.root = home / "Données d'essai";
  s.csv = s.root / "sales 2024.csv";
  write_text(s.csv, "region,amount,note\nNord,12.5,\"late, paid\"\nSüd,7,\n");
  s.dicom = s.root / "study archive v1.2" / "ophthalmology exports for the glaucoma cohort";
  write_text(s.dicom / "scan-001.dcm", dicom_bytes());
  write_text(s.dicom / "scan-002.dcm", dicom_bytes());
  write_text(s.dicom / "IM000003", dicom_bytes());
  s.oph_index = s.root / "oph index.csv";
  write_text(s.oph_index, "patient,oct,slo\n1," + (s.dicom / "scan-001.dcm").string() + "," + (s.dicom / "scan-002.dcm").string() + "\n");
  s.images = s.root / "images";
  write_text(s.images / "fundus.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\0IEND\xae\x42\x60\x82", 45));
  write_text(s.images / "fundus.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9", 22));
  s.nifti = s.root / "nifti";
  write_text(s.nifti / "brain.nii", nifti_bytes());
  write_text(s.nifti / "brain.nii.gz", gzip_stored(nifti_bytes()));
  s.heidelberg = s.root / "heidelberg";
  for (const char* name : {"exam.sdb", "exam.pdb", "exam.e2e"}) write_text(s.heidelberg / name, "placeholder");
  s.topcon = s.root / "topcon";
  write_text(s.topcon / "exam.fda", "placeholder");
  return s;
}

// The dataset's cache file as the dataset page stats it, and its modification time set.
inline std::filesystem::path dataset_cache_file(const std::filesystem::path& home, const std::string& dataset) {
  return home / ".corvanta" / "cache" / "datasets" / (dataset + "_cache.sqlite");
}
inline void write_dataset_cache(const std::filesystem::path& home, const std::string& dataset,
                                std::chrono::system_clock::time_point modified) {
  const auto file = dataset_cache_file(home, dataset);
  write_text(file, "SQLite format 3");
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(modified));
}

}  // namespace corvanta::testing
