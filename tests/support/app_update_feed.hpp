// The local update feed of the application itself (tests/fixtures/app-update-feed): an installed
// layout packed into a gzip'd tar, signed with keys made at test time, and served from a loopback
// server as the update document `/releases.json` and the archive `/<archive name>`.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"

namespace corvanta::testing {

// tests/fixtures/app-update-feed/layout
std::filesystem::path app_update_layout();

// A gzip'd tar of everything below `dir`, entry names relative to it, modes kept.
std::string pack_layout(const std::filesystem::path& dir);

class AppUpdateFeed {
 public:
  enum class Variant {
    good,       // signed with the trusted key
    wrong_key,  // signed with a key nobody trusts
    tampered,   // signed with the trusted key, the archive changed afterwards
  };

  // Publishes `layout` as `version`. `host` is the name the addresses use ("127.0.0.1", or a
  // name a test proxy maps to the loopback address).
  AppUpdateFeed(const std::filesystem::path& layout, std::string version, Variant variant = Variant::good,
                std::string host = "127.0.0.1");

  const MinisignKey& trusted_key() const { return trusted_; }
  // The program's key setting: base64 of the trusted public-key file.
  std::string trusted_key_setting() const;
  std::string endpoint() const;  // the update document's address
  const std::string& archive() const { return served_; }  // the bytes served
  const std::string& document() const { return document_; }
  HttpServer& server() { return *server_; }

  // Replaces the document served (a broken one, another version).
  void serve_document(std::string document);

 private:
  std::string base() const;

  MinisignKey trusted_;
  std::string version_;
  std::string host_;
  std::string served_;
  std::string signature_;
  std::string document_;
  mutable std::mutex mutex_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace corvanta::testing
