#pragma once
// A recogniser that answers with scripted observations, for tests and for
// runs that must not depend on the real engines' output.

#include <mutex>
#include <string>
#include <vector>

#include "platform/ocr/recognizer.hpp"

namespace tovra::platform::ocr {

class ScriptedRecognizer final : public Recognizer {
public:
    struct Call {
        std::string bytes;
        std::vector<std::string> languages;
    };

    void answer(Observations obs) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(obs);
        error_.reset();
    }
    void fail_with(Error e) {
        std::lock_guard lock(mutex_);
        error_ = std::move(e);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Result<Observations> recognize(std::string_view image_bytes, const std::vector<std::string>& languages) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(image_bytes), languages});
        if (error_) return fail(*error_);
        Observations out = answer_;
        // Unless the script says otherwise, every language asked for was used.
        if (out.languages.empty()) out.languages = languages;
        return out;
    }

private:
    mutable std::mutex mutex_;
    Observations answer_;
    std::optional<Error> error_;
    std::vector<Call> calls_;
};

// Installs a recogniser for the lifetime of the object.
class RecognizerOverride {
public:
    explicit RecognizerOverride(Recognizer& r) { set_recognizer(&r); }
    ~RecognizerOverride() { set_recognizer(nullptr); }
    RecognizerOverride(const RecognizerOverride&) = delete;
    RecognizerOverride& operator=(const RecognizerOverride&) = delete;
};

}  // namespace tovra::platform::ocr
