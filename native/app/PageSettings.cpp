#include "PageSettings.h"

#include "common/Json.h"
#include "pagehost/BridgeMessage.h"
#include "pagehost/PageResources.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace insapp
{
namespace
{
constexpr int kMaxNameLength = 64;
constexpr int kMaxValueLength = 1024;
constexpr int kMaxSettings = 64;
constexpr juce::int64 kMaxFileBytes = 256 * 1024;

bool isSettingName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= kMaxNameLength
        && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

bool isSettingValue (const juce::String& value)
{
    return value.length() <= kMaxValueLength;
}
} // namespace

PageSettings::PageSettings (juce::File settingsFile)
    : file (std::move (settingsFile))
{
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > kMaxFileBytes)
        return;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return;

    const auto stored = pagehost::parseUntrustedJson (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    if (auto* object = stored.has_value() ? stored->getDynamicObject() : nullptr)
        for (const auto& [name, value] : object->getProperties())
            if (value.isString() && isSettingName (name.toString()) && isSettingValue (value.toString())
                && settings.size() < kMaxSettings)
                settings.set (name, value);
}

juce::File PageSettings::defaultFile()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome)
                                                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("corvane-inspect").getChildFile ("page-settings.json");
}

juce::var PageSettings::values() const
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : settings)
        object->setProperty (name, value);
    return object;
}

bool PageSettings::set (const juce::String& name, const juce::String& value)
{
    if (! isSettingName (name) || ! isSettingValue (value)
        || (! settings.contains (name) && settings.size() >= kMaxSettings))
        return false;

    if (settings.set (name, value))
        write();
    return true;
}

juce::String PageSettings::script() const
{
    return pagehost::asciiSafe ("window.__corvaneInspectSettings = " + corvane::toJson (values()) + ";\n", true);
}

// A new file beside the old one, made for its user alone, then moved over it: a crash
// mid-write leaves the old settings.
void PageSettings::write() const
{
    if (file == juce::File())
        return;

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        folder.getParentDirectory().createDirectory();
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return;
    }

    const auto text = corvane::toJson (values()).toStdString();
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".new");
    const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    const auto written = ::write (fd, text.data(), text.size());
    const auto closed = ::close (fd) == 0;

    if (written == (ssize_t) text.size() && closed)
        ::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
    else
        ::unlink (temporary.getFullPathName().toRawUTF8());
}
} // namespace insapp
