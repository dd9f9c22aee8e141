// The least any host must do with a nanoapp message: the host protocol decode (verification and
// unpacking, through the same decoder as the daemon) and the parse of the protobuf it carries into
// a fresh `Proto`, the floor against which the daemon's whole message path is measured.
//
// Called on the thread that decodes; keeps only the result of the last parse. Not synchronised.
#pragma once

#include <benchmark/benchmark.h>
#include <chre_host/chre_message_handlers.h>

namespace vendor::tolvar_vesperine::healthservices::bench {

template <typename Proto>
class ParseOnlyHandlers : public android::chre::IChreMessageHandlers {
  public:
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
        Proto proto;
        parsed_ = proto.ParseFromArray(message.message.data(),
                                       static_cast<int>(message.message.size()));
        benchmark::DoNotOptimize(proto);
    }

    // Whether the last nanoapp message decoded carried a `Proto` that parsed.
    bool parsed() const { return parsed_; }

  private:
    bool parsed_ = false;
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
