#pragma once
// Resumable upload of one file to the account's bandwidth server: HEAD asks how
// much the server holds, PATCH sends the rest from that offset in one streamed
// request. An interrupted request leaves its bytes on the server, so the next
// attempt (or the next upload of the same key) sends only what is missing.
//
// Every upload declares the SHA-256 of the whole file (Upload-Metadata). The
// server keeps it with the upload, returns it on HEAD and checks the stored
// bytes against it before it publishes the file (460 when they differ). Bytes
// stored under the key for another file are deleted and the file is sent anew,
// so a resumed upload never joins the start of one file to the rest of another.
#include <cstdint>
#include <functional>
#include <string>

#include "httpcall.h"
#include "outcome.h"

namespace upload {

class Progress;

struct FlowJob {
    std::string path;
    std::string url;    // the file's address on the server
    std::string token;  // session token, sent as a bearer credential
    // The file's SHA-256 (hex) when the program knows it; empty: computed here.
    std::string sha256_hex;
    std::function<bool()> cancelled;
    Progress* progress = nullptr;  // may be null
};

Outcome flow_send(const FlowJob& job);

// Why the job cannot be sent at all (no web address, no session), before any
// request; a success when it can.
Outcome job_refusal(const FlowJob& job);

// A request to the bandwidth server for the job: its session, and its cancellation as the abort check.
HttpCall job_call(const FlowJob& job, const char* method, const std::string& encoded_url);
// A PATCH of the job's file from `offset`, with the headers every one carries.
HttpCall patch_call(const FlowJob& job, const std::string& encoded_url, int64_t offset, int64_t length,
                    const std::string& metadata);
// The PATCH was taken and the server now holds `offset` bytes.
bool stored_up_to(const HttpReply& reply, int64_t offset);
// The DELETE left nothing under the key.
bool key_cleared(const HttpReply& reply);
// A SHA-256 as the program gives it (64 lower-case hex digits) in raw bytes; false otherwise.
bool digest_from_hex(const std::string& hex, std::string& raw);
// A byte count header of a reply (name in lower case); -1 when missing or malformed.
int64_t byte_count(const HttpReply& reply, const char* name);

// The Upload-Metadata value that declares a file's SHA-256 (raw bytes).
std::string digest_metadata(const std::string& sha256);
// The SHA-256 (raw bytes) an Upload-Metadata value declares; empty when none
// or malformed.
std::string declared_digest(const std::string& metadata);

}  // namespace upload
