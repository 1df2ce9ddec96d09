#include "course/items/resumeplan.h"

namespace uto {

namespace {

bool changed(const JournalEntry& entry, const ResumeFacts& facts) {
    // The time counts as much as the size: a file rewritten in place keeps its size.
    return facts.source_there &&
           (facts.source_size != entry.source_size || facts.source_mtime_ms != entry.source_mtime_ms);
}

}  // namespace

ResumeStep plan_resume(const JournalEntry& entry, const ResumeFacts& facts) {
    ResumeStep step;
    step.source_changed = changed(entry, facts);
    if (step.source_changed) {
        // Whether it is encrypted or sent as it is, the bytes sent before are another file's.
        step.kind = ResumeStep::kAfresh;
        step.new_key = true;
        return step;
    }
    if (entry.uploaded) {
        step.kind = ResumeStep::kRegister;
        return step;
    }
    if (!facts.source_there) {
        step.kind = ResumeStep::kDrop;
        return step;
    }
    if (entry.output_size >= 0 && !facts.output_sha256.isEmpty() &&
        facts.output_sha256 == entry.output_sha256) {
        step.kind = ResumeStep::kUpload;
        return step;
    }
    if (entry.need_encrypt && facts.kept >= 0 && !entry.checkpoint.isEmpty()) {
        // The same encryption goes on: its bytes on the server are this file's.
        step.kind = ResumeStep::kGoOn;
        return step;
    }
    // A file sent as it is is the same bytes again; an encryption made anew is not.
    step.kind = ResumeStep::kAfresh;
    step.new_key = entry.need_encrypt;
    return step;
}

bool output_may_be_kept(const JournalEntry& entry, const ResumeFacts& facts, qint64 output_size) {
    return facts.source_there && !entry.uploaded && !changed(entry, facts) && entry.output_size >= 0 &&
           output_size == entry.output_size;
}

}  // namespace uto
