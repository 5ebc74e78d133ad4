#include "ProcessorFixtures.h"
#include "common/VarKeys.h"
#include "decode/FFmpegAudioFormat.h"
#include "decode/Resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
using namespace reffixtures;

// What the buffer must hold: the file read by `format` on its own, each channel taken
// through the band-limited resampler from 44.1 to 48 kHz.
struct Expected
{
    std::vector<float> left, right;
};

Expected independentDecode (juce::AudioFormat& format, const juce::File& file, double hostRate)
{
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    const auto audio = fixtures::readAll (*reader);
    const auto n = audio.getNumSamples();
    const auto outLength = static_cast<std::size_t> (std::ceil (n * hostRate / reader->sampleRate - 1e-9));

    Expected expected;
    const float* channels[] = { audio.getReadPointer (0), audio.getReadPointer (juce::jmin (1, audio.getNumChannels() - 1)) };
    std::vector<float>* const outputs[] = { &expected.left, &expected.right };
    cr::BandLimitedResampler resampler (2, static_cast<int> (reader->sampleRate), static_cast<int> (hostRate));
    if (! resampler.push (channels, n, outputs) || ! resampler.finish (outputs))
        return {};
    expected.left.resize (outLength);
    expected.right.resize (outLength);
    return expected;
}

std::optional<crp::ReferenceInfo> load (Processor& processor, const juce::File& file)
{
    return loadAndWait (processor, file);
}
} // namespace

TEST (ReferenceLoading, EncodedFilesAreResampledSampleAccuratelyAndAnalysed)
{
    fixtures::TempDir dir;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sweep (2, 88200, 44100.0), 44100.0, 16));

    juce::FlacAudioFormat flacFormat;
    cr::FFmpegAudioFormat ffmpegFormat;
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        juce::AudioFormat& independentReader;
    } cases[] = {
        { "song.flac", { "-c:a", "flac" }, flacFormat },
        { "song.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, ffmpegFormat },
    };

    for (const auto& c : cases)
    {
        const auto file = dir.file (c.name);
        ASSERT_TRUE (fixtures::convert (master, file, c.arguments)) << c.name;
        // The master's two seconds, whatever padding the encoder's frames add past them.
        auto expected = independentDecode (c.independentReader, file, 48000.0);
        ASSERT_GE (expected.left.size(), 96000u) << c.name;
        expected.left.resize (96000);
        expected.right.resize (96000);

        Processor processor;
        processor.prepareToPlay (48000.0, 512);
        const auto info = load (processor, file);
        ASSERT_TRUE (info.has_value()) << c.name;
        ASSERT_TRUE (info->ok) << c.name << ": " << info->error;
        EXPECT_EQ (info->error, "");
        EXPECT_FALSE (info->endsEarly) << c.name;
        EXPECT_EQ (info->path, file.getFullPathName());
        EXPECT_EQ (info->name, c.name);

        const auto buffer = processor.getCore().currentReference();
        ASSERT_NE (buffer, nullptr);
        EXPECT_EQ (processor.getLibrary().at (file.getFullPathName()), buffer);
        EXPECT_EQ (processor.getCurrentReferencePath(), file.getFullPathName());
        EXPECT_EQ (buffer->sampleRate, 48000.0);
        EXPECT_EQ (buffer->left, expected.left) << c.name;
        EXPECT_EQ (buffer->right, expected.right) << c.name;
        EXPECT_DOUBLE_EQ (info->duration, static_cast<double> (expected.left.size()) / 48000.0);

        const auto analysis = cr::analyzeBuffer ({ expected.left.data(), expected.right.data() }, expected.left.size(), 48000.0);
        EXPECT_EQ (info->analysis.sampleRate, 48000.0);
        EXPECT_EQ (info->analysis.lufs, analysis.lufs) << c.name;
        EXPECT_EQ (info->analysis.truePeakDb, analysis.truePeakDb);
        EXPECT_EQ (info->analysis.width, analysis.width);
        EXPECT_EQ (info->analysis.waveform, analysis.waveform);
        EXPECT_TRUE (std::isfinite (info->analysis.lufs));
        EXPECT_EQ (buffer->analysis.lufs, info->analysis.lufs);
        EXPECT_NEAR (processor.getCore().referencePosition(), 0.0, 1e-9);
    }
}

TEST (ReferenceLoading, LengthsAndChannels)
{
    fixtures::TempDir dir;
    const struct
    {
        const char* name;
        int channels;
        double fileRate, hostRate;
        int samples;
        std::size_t expectedLength;
    } cases[] = {
        { "same rate.wav", 2, 48000.0, 48000.0, 4800, 4800 },
        { "up.wav", 2, 44100.0, 48000.0, 44100, 48000 },
        { "up odd.wav", 2, 44100.0, 48000.0, 1001, 1090 }, // 1001 × 160 / 147 = 1089.5…
        { "down.wav", 2, 96000.0, 48000.0, 9601, 4801 },
        { "mono.wav", 1, 48000.0, 48000.0, 4800, 4800 },
        { "mono up.wav", 1, 44100.0, 48000.0, 4410, 4800 },
        { "three.wav", 3, 48000.0, 48000.0, 4800, 4800 },
    };

    for (const auto& c : cases)
    {
        const auto file = dir.file (c.name);
        const auto audio = fixtures::sines (c.channels, c.samples, c.fileRate);
        ASSERT_TRUE (fixtures::writeWav (file, audio, c.fileRate, 32));

        Processor processor;
        processor.prepareToPlay (c.hostRate, 512);
        const auto info = load (processor, file);
        ASSERT_TRUE (info.has_value() && info->ok) << c.name;
        const auto buffer = processor.getCore().currentReference();
        ASSERT_EQ (buffer->left.size(), c.expectedLength) << c.name;
        ASSERT_EQ (buffer->right.size(), c.expectedLength) << c.name;
        EXPECT_EQ (buffer->analysis.sampleRate, c.hostRate);

        if (c.channels == 1)
        {
            EXPECT_EQ (buffer->left, buffer->right) << c.name;
            EXPECT_EQ (info->analysis.width, 0.0) << c.name;
        }
        if (c.fileRate == c.hostRate)
        {
            // Unchanged samples: the first two channels, nothing of the third.
            const auto* right = audio.getReadPointer (c.channels > 1 ? 1 : 0);
            for (std::size_t i = 0; i < c.expectedLength; ++i)
            {
                ASSERT_EQ (buffer->left[i], audio.getSample (0, static_cast<int> (i))) << c.name << " at " << i;
                ASSERT_EQ (buffer->right[i], right[i]) << c.name << " at " << i;
            }
        }
    }
}

TEST (ReferenceLoading, FailuresChangeNeitherBNorTheLibrary)
{
    fixtures::TempDir dir;
    const auto good = sweepWav (dir, "good.wav", 48000.0, 0.5);
    const auto unknownExtension = sweepWav (dir, "valid audio.xyz", 48000.0, 0.5);
    const auto corrupt = dir.file ("corrupt.flac");
    ASSERT_TRUE (corrupt.replaceWithText ("fLaC and then nothing that decodes"));
    const auto empty = dir.file ("empty.wav");
    ASSERT_TRUE (fixtures::writeWav (empty, juce::AudioBuffer<float> (2, 0), 48000.0, 16));
    // Longer than the hour a reference may last: a sparse WAV a sample longer (refused from
    // its header), and 8.6 kB of FLAC lasting 67 minutes at 8 kHz (refused once an hour of
    // it was decoded; before, decoded whole and resampled to 48 kHz, 1.5 GB).
    const auto hourAndASample = dir.file ("an hour and a sample.wav");
    ASSERT_TRUE (fixtures::writeSparseWav (hourAndASample, 3600 * 8000 + 1, 8000));
    const auto longFlac = dir.file ("67 minutes.flac");
    ASSERT_TRUE (fixtures::writeConstantFlac (longFlac, 490, 8000));

    const struct
    {
        juce::File file;
        const char* error;
    } cases[] = {
        { unknownExtension, "Unsupported or unreadable file" },
        { corrupt, "Unsupported or unreadable file" },
        { dir.file ("missing.wav"), "Unsupported or unreadable file" },
        { dir.file (""), "Unsupported or unreadable file" }, // a folder
        { empty, "Empty file" },
        { hourAndASample, "Longer than 1 hour" },
        { longFlac, "Longer than 1 hour" },
    };

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (load (processor, good)->ok);
    const auto reference = processor.getCore().currentReference();

    for (const auto& c : cases)
    {
        const auto info = load (processor, c.file);
        ASSERT_TRUE (info.has_value()) << c.file.getFileName();
        EXPECT_FALSE (info->ok);
        EXPECT_EQ (info->error, c.error) << c.file.getFileName();
        EXPECT_EQ (info->path, c.file.getFullPathName());
        EXPECT_EQ (processor.getCore().currentReference(), reference);
        EXPECT_EQ (processor.getCurrentReferencePath(), good.getFullPathName());
        EXPECT_EQ (processor.getLibrary().size(), 1u);

        const auto object = crp::referenceInfoVar (*info, false);
        EXPECT_EQ (testvars::keysOf (object), juce::StringArray ({ "ok", "endsEarly", "cancelled", "error" }));
        EXPECT_EQ (object["error"], juce::var (c.error));
    }
}

// Files cut short, as an interrupted copy or download leaves them: the reference ends
// where the data ends instead of being padded with the silence the header promises, and
// a file cut before its first complete frame is refused, not selected as silence.
TEST (ReferenceLoading, CutFilesEndWhereTheirDataEnds)
{
    fixtures::TempDir dir;
    const auto master = dir.file ("master.wav");
    ASSERT_TRUE (fixtures::writeWav (master, fixtures::sweep (2, 96000, 48000.0), 48000.0, 16));
    const auto flac = dir.file ("whole.flac");
    ASSERT_TRUE (fixtures::convert (master, flac, { "-c:a", "flac" }));

    const auto cut = [&dir] (const juce::File& source, const char* name, juce::int64 bytes)
    {
        juce::MemoryBlock data;
        source.loadFileAsData (data);
        data.setSize (static_cast<std::size_t> (bytes));
        const auto file = dir.file (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    };

    juce::MemoryBlock wav;
    master.loadFileAsData (wav);
    const auto* bytes = static_cast<const char*> (wav.getData());
    const std::string_view tag ("data");
    const auto dataStart = std::search (bytes, bytes + wav.getSize(), tag.begin(), tag.end()) - bytes + 8;
    ASSERT_LT (dataStart, 200);

    const struct
    {
        juce::File file;
        std::size_t minLength, maxLength; // 0 and 0: refused
    } cases[] = {
        { cut (master, "half.wav", master.getSize() / 2), 47900, 48000 }, // less its header
        { cut (flac, "half.flac", flac.getSize() / 2), 24000, 72000 },
        { cut (flac, "head cut.flac", 30), 0, 0 },
        { cut (master, "header only.wav", dataStart), 0, 0 },
    };

    for (const auto& c : cases)
    {
        Processor processor;
        processor.prepareToPlay (48000.0, 512);
        const auto info = load (processor, c.file);
        ASSERT_TRUE (info.has_value()) << c.file.getFileName();

        if (c.maxLength == 0)
        {
            EXPECT_FALSE (info->ok) << c.file.getFileName();
            EXPECT_EQ (processor.getCore().currentReference(), nullptr) << c.file.getFileName();
            continue;
        }

        ASSERT_TRUE (info->ok) << c.file.getFileName() << ": " << info->error;
        EXPECT_TRUE (info->endsEarly) << c.file.getFileName() << ": the page must say the file ends early";
        const auto buffer = processor.getCore().currentReference();
        EXPECT_GE (buffer->left.size(), c.minLength) << c.file.getFileName();
        EXPECT_LE (buffer->left.size(), c.maxLength) << c.file.getFileName();
        // The last tenth of what was kept is the sweep, not padding.
        const auto tail = buffer->left.size() / 10;
        EXPECT_GT (fixtures::rms (buffer->left.data() + buffer->left.size() - tail, static_cast<int> (tail)), 0.1)
            << c.file.getFileName();
    }
}

TEST (ReferenceLoading, OpusFilesLoad)
{
    fixtures::TempDir dir;
    const auto master = sweepWav (dir, "master.wav", 48000.0, 2.0);
    const auto file = dir.file ("song.opus");
    ASSERT_TRUE (fixtures::convert (master, file, { "-c:a", "libopus" }));

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto info = load (processor, file);
    ASSERT_TRUE (info.has_value());
    ASSERT_TRUE (info->ok) << info->error;
    const auto buffer = processor.getCore().currentReference();
    EXPECT_NEAR (static_cast<double> (buffer->left.size()), 96000.0, 1000.0);
    EXPECT_GT (fixtures::rms (buffer->left.data(), static_cast<int> (buffer->left.size())), 0.2);
}

TEST (ReferenceLoading, ALibraryHitIsSynchronousAndKeepsThePosition)
{
    fixtures::TempDir dir;
    const auto first = sweepWav (dir, "first.wav", 48000.0, 2.0);
    const auto second = sweepWav (dir, "second.wav", 48000.0, 2.0);

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (load (processor, first)->ok);
    ASSERT_TRUE (load (processor, second)->ok);
    const auto firstBuffer = processor.getLibrary().at (first.getFullPathName());

    processor.getCore().seek (1.25);
    std::optional<crp::ReferenceInfo> info;
    processor.loadReference (first, [&] (crp::ReferenceInfo i) { info = std::move (i); });
    ASSERT_TRUE (info.has_value()); // before loadReference returned
    EXPECT_TRUE (info->ok);
    EXPECT_EQ (info->name, "first.wav");
    EXPECT_DOUBLE_EQ (info->duration, 2.0);
    EXPECT_EQ (info->analysis.waveform, firstBuffer->analysis.waveform);
    EXPECT_EQ (processor.getCore().currentReference(), firstBuffer);
    EXPECT_NEAR (processor.getCore().referencePosition(), 1.25, 1e-9);

    // assignReference: a hit switches without rewinding, an empty path deselects, and the
    // library stays as it was.
    processor.assignReference (second.getFullPathName());
    EXPECT_EQ (processor.getCurrentReferencePath(), second.getFullPathName());
    EXPECT_EQ (processor.getCore().currentReference(), processor.getLibrary().at (second.getFullPathName()));
    EXPECT_NEAR (processor.getCore().referencePosition(), 1.25, 1e-9);
    processor.assignReference ("");
    EXPECT_EQ (processor.getCurrentReferencePath(), "");
    EXPECT_EQ (processor.getCore().currentReference(), nullptr);
    EXPECT_EQ (processor.getLibrary().size(), 2u);

    // A path outside the library is decoded and then selected from its beginning.
    const auto third = sweepWav (dir, "third.wav", 48000.0, 1.0);
    processor.assignReference (third.getFullPathName());
    EXPECT_EQ (processor.getCore().currentReference(), nullptr);
    ASSERT_TRUE (waitForLibrary (processor, third.getFullPathName()));
    EXPECT_EQ (processor.getCurrentReferencePath(), third.getFullPathName());
    EXPECT_NEAR (processor.getCore().referencePosition(), 0.0, 1e-9);
}

// Requests are decoded one after another in order; each result selects its own file, and
// a second decode of a path replaces the library's entry.
TEST (ReferenceLoading, QueuedLoadsCompleteInRequestOrder)
{
    fixtures::TempDir dir;
    const auto a = sweepWav (dir, "a.wav", 48000.0, 1.0);
    const auto b = sweepWav (dir, "b.wav", 48000.0, 0.2);

    Processor processor;
    processor.prepareToPlay (48000.0, 512);
    std::vector<juce::String> order;
    std::vector<std::shared_ptr<const cr::ReferenceBuffer>> selected;
    for (const auto& file : { a, b, a })
        processor.loadReference (file, [&] (crp::ReferenceInfo info)
        {
            order.push_back (info.name);
            selected.push_back (processor.getCore().currentReference());
        });

    ASSERT_TRUE (messageloop::pumpUntil ([&] { return order.size() == 3; }));
    EXPECT_EQ (order, (std::vector<juce::String> { "a.wav", "b.wav", "a.wav" }));
    EXPECT_NE (selected[0], selected[2]);
    EXPECT_EQ (processor.getLibrary().at (a.getFullPathName()), selected[2]);
    EXPECT_EQ (processor.getCurrentReferencePath(), a.getFullPathName());
    EXPECT_EQ (selected[2]->left, selected[0]->left);
}

TEST (ReferenceInfoVar, KeysOrderValuesAndId)
{
    crp::ReferenceInfo info;
    info.path = juce::String::fromUTF8 ("/m\xc3\xbcsic/R\xc3\xa9" "f\xc3\xa9rence \xe2\x80\x93 2.flac");
    info.name = "R\xc3\xa9" "f\xc3\xa9rence \xe2\x80\x93 2.flac";
    info.duration = 183.25;
    info.ok = true;
    info.analysis.lufs = -9.5;
    info.analysis.truePeakDb = -std::numeric_limits<double>::infinity();
    info.analysis.bands = { -3.0, -1.5, -12.25, true };
    info.analysis.width = 37.5;
    info.analysis.waveform = { -0.5f, 0.25f, -0.125f, 0.1f };

    const auto object = crp::referenceInfoVar (info, false);
    EXPECT_EQ (testvars::keysOf (object), juce::StringArray ({ "ok", "endsEarly", "cancelled", "error", "id", "path", "name", "duration",
                                                               "lufs", "truePeakDb", "bands", "width", "waveform" }));
    EXPECT_EQ (object["ok"], juce::var (true));
    EXPECT_EQ (object["cancelled"], juce::var (false));
    EXPECT_EQ (object["error"], juce::var (""));
    EXPECT_TRUE (object["id"].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (object["id"]), info.path.hashCode64());
    EXPECT_EQ (object["path"], juce::var (info.path));
    EXPECT_EQ (object["name"], juce::var (info.name));
    EXPECT_EQ (object["duration"], juce::var (183.25));
    EXPECT_EQ (object["lufs"], juce::var (-9.5));
    EXPECT_TRUE (object["truePeakDb"].isVoid());
    EXPECT_EQ (testvars::keysOf (object["bands"]), juce::StringArray ({ "low", "mid", "high" }));
    EXPECT_EQ (object["bands"]["high"], juce::var (-12.25));
    EXPECT_EQ (object["width"], juce::var (37.5));
    ASSERT_EQ (object["waveform"].size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (static_cast<double> (object["waveform"][i]), static_cast<double> (info.analysis.waveform[static_cast<std::size_t> (i)]));

    info.analysis.bands.valid = false;
    info.analysis.lufs = std::numeric_limits<double>::quiet_NaN();
    const auto invalid = crp::referenceInfoVar (info, false);
    EXPECT_TRUE (invalid["bands"].isVoid());
    EXPECT_TRUE (invalid["lufs"].isVoid());

    const auto cancelled = crp::referenceInfoVar (crp::ReferenceInfo(), true);
    EXPECT_EQ (testvars::keysOf (cancelled), juce::StringArray ({ "ok", "endsEarly", "cancelled", "error" }));
    EXPECT_EQ (cancelled["ok"], juce::var (false));
    EXPECT_EQ (cancelled["cancelled"], juce::var (true));
    EXPECT_EQ (cancelled["error"], juce::var (""));
}

TEST (ReferenceInfoVar, IdIsTheWrappingPolynomialHash)
{
    EXPECT_EQ (crp::referenceId (""), 0);
    EXPECT_EQ (crp::referenceId ("/a"), 47 * 101 + 97);
    // Long enough to wrap many times, with code points beyond one byte.
    auto path = juce::String::fromUTF8 ("/\xe2\x80\x93/");
    for (int i = 0; i < 40; ++i)
        path << "folder" << i << "/";
    uint64_t h = 0;
    for (auto t = path.getCharPointer(); ! t.isEmpty();)
        h = h * 101u + static_cast<uint64_t> (t.getAndAdvance());
    EXPECT_EQ (crp::referenceId (path), static_cast<juce::int64> (h));
    EXPECT_EQ (crp::referenceId (path), path.hashCode64());
}

// A decode that runs past the wait keeps its pool alive on its own: the caller goes on,
// the job finishes, and its thread then ends.
TEST (ReferenceLoadPool, AJobThatOutlivesTheWaitFinishesAndLeavesNoThread)
{
    messageloop::pumpFor (std::chrono::milliseconds (20));
    const auto threadsBefore = threadCount();

    juce::WaitableEvent release;
    std::atomic<bool> started { false }, finished { false }, queuedRan { false };
    auto pool = crp::makeLoadPool();
    pool->addJob ([&]
    {
        started = true;
        release.wait (-1);
        finished = true;
    });
    pool->addJob ([&] { queuedRan = true; });
    ASSERT_TRUE (messageloop::pumpUntil ([&] { return started.load(); }));

    crp::retireLoadPool (std::move (pool), 50);
    EXPECT_FALSE (finished.load()); // the caller did not wait for it

    release.signal();
    EXPECT_TRUE (messageloop::pumpUntil ([&] { return finished.load() && threadCount() <= threadsBefore; }));
    EXPECT_FALSE (queuedRan.load());
}
