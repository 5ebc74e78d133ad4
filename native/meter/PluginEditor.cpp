#include "PluginEditor.h"

#include "MeterPage.h"

namespace cmp
{
CorvaneMeterEditor::CorvaneMeterEditor (CorvaneMeterProcessor& processorToUse)
    : pluginshell::PluginWindow (processorToUse, processorToUse.editorSize),
      session (processorToUse, pageLink())
{
    showPage (serveMeterPage, session.nativeFunctions());
}

CorvaneMeterEditor::~CorvaneMeterEditor()
{
    closePage();
}
} // namespace cmp
