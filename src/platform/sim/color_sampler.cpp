/*
 * Plays back queued colour-picker answers: push() adds one at the back, and each show() takes the
 * oldest and delivers it from a thread of its own. With an empty queue, show() uses a
 * default-constructed Answer.
 */
#include <thread>

#include "platform/color_sampler.hpp"
#include "util/thread.hpp"

namespace tovra::platform::sim {

void SimColorSampler::show(SampleHandler on_selection) {
    Answer answer;
    {
        std::lock_guard lock(mu_);
        ++shown_;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    // The handler runs on a detached thread, possibly after show() has returned, so whatever it
    // captures must live long enough. The thread holds its own copy of the answer and doesn't
    // touch the sampler or its lock.
    util::spawn_named("tovra-sim-sampler", [answer, handler = std::move(on_selection)]() mutable {
        switch (answer.kind) {
            case Answer::Kind::Colour: handler(answer.colour); break;
            case Answer::Kind::Cancel: handler(std::nullopt); break;
            case Answer::Kind::Drop: break;  // the handler is destroyed unanswered
        }
    }).detach();
}

void SimColorSampler::push(Answer answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(answer);
}

int SimColorSampler::shown() const {
    std::lock_guard lock(mu_);
    return shown_;
}

}  // namespace tovra::platform::sim
