// A broker request record with its slots, as the broker's window receives it.
//
// Input: the record's bytes (zero-filled to its size), then up to five slot texts
// separated by NUL bytes. Each text becomes a real atom or mapping whose atom is
// put in that slot, with the record's own Len left as it came; "%ROOT%" in a text
// stands for a folder the broker serves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "broker/main_form.h"
#include "fuzz/fuzz_vault.h"
#include "platform/global_atoms.h"
#include "platform/message_window.h"
#include "platform/user_dirs.h"
#include "vault/files/broker.h"
#include "vault/files/broker_consts.h"

using namespace quillet;

namespace {

std::string WithRoot(std::string text, const std::string& root) {
    for (auto at = text.find("%ROOT%"); at != std::string::npos; at = text.find("%ROOT%", at + root.size()))
        text.replace(at, 6, root);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PrivateRoot();
    DisableBroker();
    const std::string served = platform::ConfigFolder();

    TBrokerMessage request = NewBrokerMessage();
    std::memcpy(&request, data, std::min(size, kBrokerMessageSize));
    std::vector<std::string> texts;
    if (size > kBrokerMessageSize) {
        std::string rest(reinterpret_cast<const char*>(data) + kBrokerMessageSize, size - kBrokerMessageSize);
        for (std::size_t start = 0; texts.size() < 5 && start <= rest.size();) {
            const auto end = std::min(rest.find('\0', start), rest.size());
            texts.push_back(WithRoot(rest.substr(start, end - start), served));
            start = end + 1;
        }
    }

    TBrokerMappings mappings;
    std::vector<std::pair<std::uint16_t, std::string>> atoms;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        TBrokerParam slot{};
        const bool stream = request.Params[i].Len >= 256 || texts[i].size() >= 256 ||
                            (request.Command == bcSaveStream && i == 1);
        if (stream)
            PutBrokerStream(slot, {reinterpret_cast<const std::uint8_t*>(texts[i].data()), texts[i].size()},
                            mappings);
        else
            PutBrokerString(slot, texts[i], mappings);
        if (slot.Atom != 0) {
            atoms.emplace_back(slot.Atom, platform::GlobalAtoms::GetName(slot.Atom).value_or(""));
            request.Params[i].Atom = slot.Atom;
        }
    }

    {
        platform::Registry store;
        TFrmQlBroker broker(store);
        platform::MessageWindow client;  // takes the reply in this thread
        client.OnMessage = [](const platform::WindowMessage& m) -> std::int64_t {
            return m.hasData && m.data.size() == kBrokerMessageSize ? 1 : 0;
        };
        platform::WindowMessage m;
        m.msg = platform::WM_COPYDATA;
        m.wParam = client.Handle();
        m.hasData = true;
        m.data.assign(reinterpret_cast<const std::uint8_t*>(&request),
                      reinterpret_cast<const std::uint8_t*>(&request) + kBrokerMessageSize);
        broker.WMCopyData(m);
    }

    // Atoms the broker did not read, and whatever the request made, go before the next input.
    for (const auto& [atom, name] : atoms) {
        for (int i = 0; i < 8 && platform::GlobalAtoms::GetName(atom) == name; ++i)
            platform::GlobalAtoms::Delete(atom);
    }
    std::error_code ec;
    std::filesystem::remove_all(served, ec);
    return 0;
}
