#include "osssender.h"

#include "storagesigner.h"

namespace upload {

bool OssSender::resumable(MultipartState& kept) const {
    // The parts on the store were cut at the kept size, whatever the settings say now.
    return MultipartState::parse(m_job.resume_state, kept) && m_file.size() > kept.part_size &&
           effective_part_size(kept.part_size, m_file.size(), m_job.signer->dialect()) == kept.part_size;
}

OssSender::TakeUp OssSender::take_up(const MultipartState& kept, int64_t& held, Outcome& failed) {
    std::vector<ListedPart> listed;
    switch (list_parts(kept.upload_id, listed, failed)) {
        case Listing::failed:
            return TakeUp::failed;
        case Listing::unknown:
            // Completed, aborted or expired: perhaps joined by the run that was cut off.
            return joined_before() ? TakeUp::done : TakeUp::gone;
        case Listing::refused:
            // Ours, but nothing this run can build on.
            abort(kept.upload_id);
            return TakeUp::gone;
        case Listing::read:
        default:
            break;
    }
    // A part is kept only when it holds the same bytes as the file here.
    std::vector<std::string> claimed(m_etags.size());
    std::vector<int> indices;
    for (const ListedPart& part : listed) {
        const int index = part.number - 1;
        if (index < static_cast<int>(claimed.size()) && part.size == part_length(index) &&
            claimed[static_cast<size_t>(index)].empty()) {
            claimed[static_cast<size_t>(index)] = part.etag;
            indices.push_back(index);
        }
    }
    const Outcome read = digest_parts(indices);
    if (!read.ok()) {
        failed = read;
        return TakeUp::failed;
    }
    held = 0;
    for (int index : indices) {
        const size_t at = static_cast<size_t>(index);
        if (to_hex(m_md5s[at]) == claimed[at]) {
            m_etags[at] = "\"" + claimed[at] + "\"";
            held += part_length(index);
        }
    }
    return TakeUp::goes_on;
}

OssSender::Listing OssSender::list_parts(const std::string& upload_id, std::vector<ListedPart>& parts,
                                         Outcome& failed) {
    int marker = 0;
    // Each page starts after the last: at most one page per part.
    for (int page = 0; page <= max_parts; ++page) {
        std::string body;
        bool too_long = false;
        std::string query = "max-parts=" + std::to_string(m_job.parts_per_listing) + "&uploadId=" + upload_id;
        if (marker > 0) {
            query += "&part-number-marker=" + std::to_string(marker);
        }
        HttpReply reply = send([&] {
            body.clear();
            too_long = false;
            HttpCall call = m_job.signer->request("GET", m_job.key, query, "", "", sha256_hex(""));
            call.set_receiver([&](const char* data, size_t size) {
                too_long = body.size() + size > max_listing_bytes;
                if (!too_long) {
                    body.append(data, size);
                }
                return !too_long;
            });
            return call;
        });
        if (reply.aborted) {
            failed = Outcome::cancelled();
            return Listing::failed;
        }
        // radosgw says NoSuchKey for an aborted upload, others NoSuchUpload.
        if (reply.transferred && reply.status == 404) {
            return Listing::unknown;
        }
        if (too_long || (reply.transferred && reply.status >= 400 && reply.status < 500)) {
            return Listing::refused;
        }
        if (!reply.transferred || reply.status != 200) {
            failed = failure(reply);
            return Listing::failed;
        }
        PartPage read;
        if (!parse_part_page(body, marker, read)) {
            return Listing::refused;
        }
        parts.insert(parts.end(), read.parts.begin(), read.parts.end());
        if (!read.truncated) {
            return Listing::read;
        }
        marker = read.next_marker;
    }
    return Listing::refused;
}

Outcome OssSender::digest_parts(const std::vector<int>& indices) {
    return each_part(indices, [&](int index) {
        std::string base64_md5;
        std::string error;
        return m_file.md5(index * m_part, part_length(index), base64_md5, m_md5s[static_cast<size_t>(index)],
                          error)
                   ? Outcome::success()
                   : Outcome::failure(error_local, error);
    });
}

bool OssSender::joined_before() {
    HttpReply head =
        send([&] { return m_job.signer->request("HEAD", m_job.key, "", "", "", sha256_hex("")); });
    if (!head.transferred || head.status != 200 ||
        head.header("content-length") != std::to_string(m_file.size())) {
        return false;
    }
    const std::string etag = plain_etag(head.header("etag"));
    std::vector<int> all;
    for (int i = 0; i < static_cast<int>(m_md5s.size()); ++i) {
        all.push_back(i);
    }
    if (etag.find('-') == std::string::npos) {
        // A store that names an object by its whole MD5.
        std::string base64_md5, raw, error;
        return m_file.md5(0, m_file.size(), base64_md5, raw, error) && to_hex(raw) == etag;
    }
    return digest_parts(all).ok() && multipart_etag(m_md5s) == etag;
}

}  // namespace upload
