// The plug-in side of a played session: its calls on a claim's channel and on the service.
#include "session/played_session.h"

#include <algorithm>
#include <cstdint>

namespace conduvia_host {

// Several claims can hold the same channel, so its subscriptions are forgotten only when no
// remaining claim points to it. With claims A and B on one channel, dropping A leaves the
// subscriptions in place and dropping B then removes them.
void PlayedSession::dropClaim(const std::string& name) {
    // Fetched before the erase, which destroys the claim it is read from. From there on the
    // pointer is only compared, not called through, so this also works after the channel has been
    // released.
    IChannel* channel = claims_[name].channel;
    claims_.erase(name);
    for (const auto& [other, claim] : claims_)
        if (claim.channel == channel) return;
    std::erase_if(subscriptions_, [&](const auto& subscription) { return subscription.first == channel; });
}

void PlayedSession::dropAllClaims() {
    claims_.clear();
    subscriptions_.clear();
}

void PlayedSession::pluginCall(const Step& step, std::size_t index) {
    AnswerLine answer;
    answer.at = step.at;
    answer.index = index;
    // Handled ahead of the lookup below because it is the one action that needs no channel yet.
    if (step.action == Action::acquire) {
        hostsim::PluginNode* plugin = plugins_[step.plugin];
        IChannel* channel = startup_->service()->acquireChannel(plugin ? plugin->instance() : nullptr);
        answer.result = channel ? kResultOk : kResultFalse;
        Claim& claim = claims_[step.claim];
        // Stored even when null, so that later steps on this claim find no channel and are
        // answered as not called.
        claim.channel = channel;
        if (channel) {
            claim.tag = tagOf(*channel);
            answer.tag = shownTag(claim.tag);
        }
        return answered(answer);
    }
    IChannel* channel = claims_[step.claim].channel;
    // Nothing to call on. A release still erases the claim, which also removes the empty entry
    // that the lookup above adds for an unknown name.
    if (!channel) {
        answer.called = false;
        if (step.action == Action::release) claims_.erase(step.claim);
        return answered(answer);
    }
    switch (step.action) {
        case Action::write:
            answer.result = channel->writeParameter(step.id, step.value, step.editPhase);
            break;
        case Action::read: {
            double value = 0.0;
            answer.result = channel->readParameter(step.id, &value);
            // The value is passed on only after success; otherwise it may be just the 0.0 it
            // started with.
            if (answer.result == kResultOk) {
                answer.value = value;
                answer.text = valueText(*channel, step.id, value);
            }
            break;
        }
        case Action::format: {
            Korvane::char16 text[P::kTextLength] = {};
            answer.result = channel->formatParameter(step.id, step.value, text);
            if (answer.result == kResultOk) answer.text = narrow(text, P::kTextLength);
            break;
        }
        case Action::parse: {
            const std::u16string text = widen(step.text);
            double value = 0.0;
            answer.result = channel->parseParameter(step.id, text.c_str(), &value);
            if (answer.result == kResultOk) answer.value = value;
            break;
        }
        case Action::describe:
            answer.description = describeParameterLine(*channel, step.id);
            answer.result = answer.description->described;
            break;
        case Action::convert: {
            double value = 0.0;
            // Any edit other than "forward" converts backward.
            answer.result = step.edit == "forward" ? channel->convertValueForward(step.id, step.value, &value)
                                                   : channel->convertValueBackward(step.id, step.value, &value);
            if (answer.result == kResultOk) answer.value = value;
            break;
        }
        case Action::subscribe: {
            answer.result = channel->subscribe(&observer(step.observer), step.groups);
            const std::pair<IChannel*, std::string> subscription{channel, step.observer};
            // Each channel and observer pair is recorded once, so a repeated subscribe that
            // succeeds adds no second entry.
            if (answer.result == kResultOk &&
                std::find(subscriptions_.begin(), subscriptions_.end(), subscription) == subscriptions_.end())
                subscriptions_.push_back(subscription);
            break;
        }
        case Action::unsubscribe:
            answer.result = channel->unsubscribe(&observer(step.observer));
            if (answer.result == kResultOk)
                std::erase(subscriptions_, std::pair<IChannel*, std::string>{channel, step.observer});
            break;
        case Action::release:
            answer.result = startup_->service()->releaseChannel(channel);
            // The claim goes whatever releaseChannel answered; a later step under this name finds
            // no channel until it is acquired again.
            dropClaim(step.claim);
            break;
        default:
            break;
    }
    answered(answer);
}

// Both early returns and the switch end here, so each plug-in step gets one answer. The trace is
// flushed first, under the step's own label, and lastAnswer_ keeps a copy of the latest answer.
void PlayedSession::answered(const AnswerLine& answer) {
    flushTrace(answer.at, format("step %zu", answer.index));
    report_.answer(answer);
    lastAnswer_ = answer;
}

}  // namespace conduvia_host
