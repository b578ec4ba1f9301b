#include "platform/sound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/late_library.h"
#include "platform/user_dirs.h"

namespace quillet::platform {
namespace {

// The sound library and its codecs and plug-in loader are loaded by the
// first sound, not at every start: a program with sounds off never needs them.
struct TSoundApi {
    decltype(&ca_context_create) Create;
    decltype(&ca_context_destroy) Destroy;
    decltype(&ca_context_change_props) ChangeProps;
    decltype(&ca_context_play) Play;
    decltype(&snd_lib_error_set_handler) SetAlsaErrorHandler;

    TSoundApi() {
        const std::string what = "The sound library";
        void* canberra = OpenLateLibrary("libcanberra.so.0", what);
        void* alsa = OpenLateLibrary("libasound.so.2", what);
        Create = LateLibraryFunction<decltype(Create)>(canberra, "ca_context_create", what);
        Destroy = LateLibraryFunction<decltype(Destroy)>(canberra, "ca_context_destroy", what);
        ChangeProps = LateLibraryFunction<decltype(ChangeProps)>(canberra, "ca_context_change_props", what);
        Play = LateLibraryFunction<decltype(Play)>(canberra, "ca_context_play", what);
        SetAlsaErrorHandler =
            LateLibraryFunction<decltype(SetAlsaErrorHandler)>(alsa, "snd_lib_error_set_handler", what);
    }
};

std::mutex g_mutex;
const TSoundApi* g_api = nullptr;
ca_context* g_context = nullptr;
bool g_contextTried = false;
std::map<std::string, std::string> g_files;  // sound name -> its private file

// The sound library's messages (no sound card, no such device) would reach the
// terminal: a program without sound stays silent.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

ca_context* Context() {
    if (!g_contextTried) {
        g_contextTried = true;
        try {
            static const TSoundApi api;
            g_api = &api;
        } catch (const std::exception&) {
            return nullptr;  // no sound library: no sound
        }
        g_api->SetAlsaErrorHandler(SilentAlsaError);
        if (g_api->Create(&g_context) != CA_SUCCESS) {
            g_context = nullptr;
        } else {
            // A sound still playing at exit stops before the process tears down.
            std::atexit([] {
                std::lock_guard<std::mutex> guard(g_mutex);
                if (g_context)
                    g_api->Destroy(g_context);
                g_context = nullptr;
            });
            g_api->ChangeProps(g_context, CA_PROP_APPLICATION_NAME, "Quillet", nullptr);
        }
    }
    return g_context;
}
bool IsPlainName(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

}  // namespace

void PlayWaveSound(const std::string& name, std::string_view waveBytes) {
    if (!IsPlainName(name) || waveBytes.empty())
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    try {
        auto it = g_files.find(name);
        if (it == g_files.end()) {
            const std::string file = RuntimeSubFolder("sounds") + "/" + name + ".wav";
            WriteFileAtomic(file, waveBytes);
            it = g_files.emplace(name, file).first;
        }
        if (ca_context* context = Context())
            g_api->Play(context, 0, CA_PROP_MEDIA_FILENAME, it->second.c_str(), CA_PROP_EVENT_DESCRIPTION,
                        name.c_str(), nullptr);
    } catch (const std::exception&) {
        // A sound is a courtesy: no private folder, no sound.
    }
}

}  // namespace quillet::platform
