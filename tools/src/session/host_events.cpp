// The host side of a played session: parameter and meter changes, channels and plug-ins added,
// moved and removed, project notices, and the component's terminate and initialize.
#include "session/played_session.h"

#include <algorithm>
#include <cstdint>

namespace conduvia_host {

// A channel name the mixer does not have falls back to the plug-in's own channel instead of
// failing, so a step that names no channel acts there.
hostsim::HostChannel& PlayedSession::channelOf(const Step& step) {
    hostsim::HostChannel* channel = findChannel(host_.mixer(), step.channel);
    return channel ? *channel : *mixer_.pluginChannel;
}

// The trace is flushed first, so the host calls the action caused are reported ahead of its
// answer, under a cause such as "step 3".
void PlayedSession::hostAnswer(const Step& step, std::size_t index, tresult result) {
    AnswerLine answer;
    answer.at = step.at;
    answer.index = index;
    answer.result = result;
    answer.fromHost = true;
    flushTrace(answer.at, format("step %zu", index));
    report_.answer(answer);
}

// Gives null, after a note in the report, when neither the stored pointer nor the path leads to a
// parameter; callers then leave the host unchanged.
hostsim::Parameter* PlayedSession::parameterOf(const Step& step) {
    hostsim::Parameter* parameter = step.parameter ? step.parameter : findParameter(channelOf(step), step.path);
    if (!parameter) report_.note(step.at, "host channel \"" + step.channel + "\" has no parameter " + step.path);
    return parameter;
}

void PlayedSession::hostEvent(const Step& step, std::size_t index) {
    switch (step.action) {
        case Action::set:
            if (hostsim::Parameter* parameter = parameterOf(step)) parameter->hostSet(static_cast<float>(step.value));
            return;
        case Action::setInteger:
            if (hostsim::Parameter* parameter = parameterOf(step)) parameter->setInteger(step.integer);
            return;
        case Action::remove:
            if (hostsim::Parameter* parameter = parameterOf(step)) parameter->remove();
            return;
        case Action::gain:
            host_.mixer().setGain(step.value);
            return;
        case Action::removeChannel:
            host_.mixer().removeChannel(channelOf(step));
            return;
        case Action::addChannel:
            host_.mixer().addChannel(step.text, step.shape);
            return;
        case Action::addPlugin:
            // A negative number makes a plug-in through the host itself, in no channel's slot. It
            // has to be tested before the cast below, where -1 would turn into a huge slot index.
            if (step.integer < 0) {
                plugins_[step.plugin] = &host_.makePlugin(step.plugin);
                return;
            }
            plugins_[step.plugin] = &channelOf(step).addPlugin(static_cast<std::size_t>(step.integer));
            return;
        case Action::movePlugin:
            // The name must already be in plugins_, either as "main" from the constructor or
            // through an earlier addPlugin step.
            return movePlugin(*plugins_[step.plugin], channelOf(step), static_cast<std::size_t>(step.integer));
        case Action::notice:
            return notice(step.integer);
        case Action::terminate:
            // The argument is evaluated first, so terminate has run when hostAnswer flushes the
            // trace. The claims are dropped afterwards, which keeps finish() from releasing their
            // channels a second time.
            hostAnswer(step, index, startup_->terminate());
            dropAllClaims();
            return;
        case Action::initialize:
            hostAnswer(step, index, startup_->initialize(&host_.context()));
            return;
        default:
            return;
    }
}

// Where the plug-in sits now is not tracked, so it is taken out of every insert of every channel
// before it goes into the new slot. Inserting first could let the loop remove it again.
void PlayedSession::movePlugin(hostsim::PluginNode& plugin, hostsim::HostChannel& channel, std::size_t slot) {
    for (std::size_t i = 0; i < host_.mixer().channelCount(); ++i) {
        hostsim::Node* inserts = host_.mixer().channel(i).node().childNamed("Inserts");
        if (!inserts) continue;
        for (hostsim::Node* insert : inserts->children())
            if (insert) insert->removeChild(&plugin);
    }
    channel.slot(slot).insertChild(0, &plugin);
}

void PlayedSession::notice(int number) {
    // Queried at the first notice and kept for later ones; finish() lets it go before the module
    // is unloaded.
    if (!notification_)
        notification_ = Korvane::queryOwned<Korvane::IProjectNotification>(startup_->component(),
                                                                           Korvane::IProjectNotification_iid);
    if (!notification_) {
        report_.note(host_.idle().clock(), "the service does not answer IProjectNotification");
        problems_.push_back("the service does not answer IProjectNotification");
        return;
    }
    // Numbers 1 to 4 pick their own notice; 5 and every other number end in onProjectNotice5.
    switch (number) {
        case 1:
            notification_->onProjectNotice1();
            return;
        case 2:
            notification_->onProjectNotice2();
            dropAllClaims();  // the service closed every channel
            return;
        case 3:
            notification_->onProjectNotice3();
            return;
        case 4:
            notification_->onProjectNotice4();
            return;
        default:
            notification_->onProjectNotice5();
            return;
    }
}

}  // namespace conduvia_host
