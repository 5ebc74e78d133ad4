// Corvane Reference's LV2 build in a host of our own (liblilv) that tells it the transport
// either only when it changes (one time:Position when play starts, one when it stops, as
// Ardour and jalv may do) or in every block. The plug-in plays B, a reference file whose
// samples it reads at the host's position, so its output shows the position it was given
// in each block: while the host rolls, block k must hold the reference from the play
// position plus k blocks on; once stopped, B is silent.
//
// The play event sits inside its block: the plug-in's position for a block is that of the
// block's first frame, so the event's position is moved back by its offset.
//
// Usage: lv2-transport-host LV2_BUNDLE PLUGIN_URI on-change|every-block
// Exits 0 when B followed the transport, 1 when it did not (or the plug-in could not be
// loaded, or its reference never played).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int blockLength = 1024;
constexpr int referenceLength = 2 * sampleRate;

struct UridMap
{
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);
        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }
};

// A reference whose every sample differs from its neighbours, written as 32-bit float WAV.
juce::AudioBuffer<float> writeReference (const juce::File& file)
{
    juce::AudioBuffer<float> samples (2, referenceLength);
    juce::Random random (20240611);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < referenceLength; ++i)
            samples.setSample (c, i, random.nextFloat() - 0.5f);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (samples, 0, referenceLength))
        return {};
    return samples;
}

class Host
{
public:
    Host (const char* bundle, const char* uri)
    {
        world = lilv_world_new();
        const auto bundleDir = juce::File (bundle).getFullPathName() + "/";
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundleDir.toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);

        LilvNode* pluginUri = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
        lilv_node_free (pluginUri);
        if (plugin == nullptr)
            return;

        mapFeature = { &urids, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<UridMap*> (h)->map (u); } };
        unmapFeature = { &urids, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };
        const LV2_URID atomInt = map (LV2_ATOM__Int), atomFloat = map (LV2_ATOM__Float);
        options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features[0] = { LV2_URID__map, &mapFeature };
        features[1] = { LV2_URID__unmap, &unmapFeature };
        features[2] = { LV2_OPTIONS__options, options.data() };
        features[3] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* const featureList[] = { &features[0], &features[1], &features[2], &features[3], nullptr };

        instance = lilv_plugin_instantiate (plugin, sampleRate, featureList);
        if (instance == nullptr)
            return;

        lv2_atom_forge_init (&forge, &mapFeature);
        connectPorts (plugin);
        lilv_instance_activate (instance);
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool loaded() const { return instance != nullptr && inputs.size() >= 2 && outputs.size() >= 2 && events != nullptr; }

    // Reads the plug-in's state, lets change alter its tree and gives it back.
    bool changeState (const std::function<void (juce::ValueTree&)>& change)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (state == nullptr)
            return false;

        const auto store = [] (LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
        {
            static_cast<std::string*> (handle)->assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        };
        std::string text;
        state->save (lilv_instance_get_handle (instance), store, &text, LV2_STATE_IS_POD, nullptr);

        juce::MemoryBlock bytes;
        if (! bytes.fromBase64Encoding (text))
            return false;
        auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        change (tree);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        text = stream.getMemoryBlock().toBase64Encoding().toStdString();

        struct Retrieval
        {
            std::string* text;
            LV2_URID string;
        } retrieval { &text, map (LV2_ATOM__String) };
        const auto retrieve = [] (LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            const auto* r = static_cast<Retrieval*> (handle);
            *size = r->text->size() + 1;
            *type = r->string;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return r->text->c_str();
        };
        return state->restore (lilv_instance_get_handle (instance), retrieve, &retrieval, 0, nullptr) == LV2_STATE_SUCCESS;
    }

    // One block of silence in, with at most one time:Position at frame offset; returns
    // the left output.
    struct Position
    {
        uint32_t offset;
        int64_t frame;
        float speed;
    };

    const std::vector<float>& run (const Position* position)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn.data()), eventsIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (position != nullptr)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, position->offset);
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, map (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, position->frame);
            lv2_atom_forge_key (&forge, map (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, position->speed);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* notify = reinterpret_cast<LV2_Atom*> (eventsOut.data());
        notify->type = map (LV2_ATOM__Chunk);
        notify->size = static_cast<uint32_t> (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        for (auto& input : inputs)
            std::fill (input.begin(), input.end(), 0.0f);
        lilv_instance_run (instance, blockLength);
        return outputs[0];
    }

private:
    LV2_URID map (const char* uri) { return urids.map (uri); }

    void connectPorts (const LilvPlugin* plugin)
    {
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        controls.assign (numPorts, 0.0f);
        inputs.reserve (numPorts);
        outputs.reserve (numPorts);

        LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, inputPort);
            void* data = nullptr;
            if (lilv_port_is_a (plugin, port, audioPort))
                data = (isInput ? inputs : outputs).emplace_back (blockLength, 0.0f).data();
            else if (lilv_port_is_a (plugin, port, atomPort))
                data = isInput ? (events = eventsIn.data()) : eventsOut.data();
            else if (lilv_port_is_a (plugin, port, controlPort))
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                data = &controls[i];
            }
            lilv_instance_connect_port (instance, i, data);
        }

        for (auto* node : { audioPort, controlPort, atomPort, inputPort })
            lilv_node_free (node);
    }

    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};
    int32_t minBlock = 1, maxBlock = blockLength;
    float rate = sampleRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature features[4] {};
    LV2_Atom_Forge forge {};
    std::vector<uint64_t> eventsIn = std::vector<uint64_t> (1024), eventsOut = std::vector<uint64_t> (8192);
    void* events = nullptr;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float> controls;
};

bool matches (const std::vector<float>& output, const juce::AudioBuffer<float>& reference, int64_t first)
{
    for (int i = 0; i < blockLength; ++i)
    {
        const auto index = first + i;
        const float expected = index >= 0 && index < referenceLength ? reference.getSample (0, static_cast<int> (index)) : 0.0f;
        if (std::abs (output[static_cast<size_t> (i)] - expected) > 1.0e-6f)
            return false;
    }
    return true;
}

bool silent (const std::vector<float>& output)
{
    return std::all_of (output.begin(), output.end(), [] (float x) { return x == 0.0f; });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 || (std::string (argv[3]) != "on-change" && std::string (argv[3]) != "every-block"))
    {
        std::fprintf (stderr, "usage: %s LV2_BUNDLE PLUGIN_URI on-change|every-block\n", argv[0]);
        return 2;
    }
    const bool everyBlock = std::string (argv[3]) == "every-block";

    juce::TemporaryFile folder;
    if (! folder.getFile().createDirectory())
        return 1;
    const auto referenceFile = folder.getFile().getChildFile ("reference.wav");
    const auto reference = writeReference (referenceFile);
    if (reference.getNumSamples() != referenceLength)
        return 1;

    Host host (argv[1], argv[2]);
    if (! host.loaded())
    {
        std::puts ("FAIL: the plug-in could not be loaded");
        return 1;
    }

    const bool restored = host.changeState ([&] (juce::ValueTree& tree)
    {
        auto entry = tree.getOrCreateChildWithName ("REFERENCE", nullptr);
        entry.setProperty ("path", referenceFile.getFullPathName(), nullptr);
        for (auto param : tree.getChildWithName ("PARAMS"))
            if (param.getProperty ("id") == "source")
                param.setProperty ("value", 1.0, nullptr);
    });
    if (! restored)
    {
        std::puts ("FAIL: the plug-in did not take its state");
        return 1;
    }

    // The reference is decoded in the background: until it is, B is silent however the
    // host plays. Rolling from 0 with a position in every block, wait up to 20 s for it.
    bool sounding = false;
    for (int attempt = 0; attempt < 2000 && ! sounding; ++attempt)
    {
        const Host::Position rolling { 0, 0, 1.0f };
        sounding = ! silent (host.run (&rolling));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! sounding)
    {
        std::puts ("FAIL: the reference never played");
        return 1;
    }
    const Host::Position stop { 0, 0, 0.0f };
    host.run (&stop);

    // Play from 4096 + offset, the event at offset: the first block starts at 4096.
    constexpr int64_t playFrom = 4096;
    constexpr uint32_t offset = 256;
    constexpr int rollingBlocks = 40;
    int followed = 0;
    for (int k = 0; k < rollingBlocks; ++k)
    {
        const int64_t blockStart = playFrom + int64_t { k } * blockLength;
        const Host::Position start { offset, playFrom + offset, 1.0f };
        const Host::Position again { 0, blockStart, 1.0f };
        const Host::Position* sent = k == 0 ? &start : (everyBlock ? &again : nullptr);
        if (matches (host.run (sent), reference, blockStart))
            ++followed;
    }

    // Stopped: B is silent, in the block that says so and in the ones after it.
    const int64_t stoppedAt = playFrom + int64_t { rollingBlocks } * blockLength;
    int quiet = 0;
    constexpr int stoppedBlocks = 10;
    for (int k = 0; k < stoppedBlocks; ++k)
    {
        const Host::Position stopped { 0, stoppedAt, 0.0f };
        if (silent (host.run (k == 0 || everyBlock ? &stopped : nullptr)))
            ++quiet;
    }

    std::printf ("%s: B followed the position in %d of %d rolling blocks and was silent in %d of %d stopped blocks\n",
                 argv[3], followed, rollingBlocks, quiet, stoppedBlocks);
    return followed == rollingBlocks && quiet == stoppedBlocks ? 0 : 1;
}
