#include "PluginEditor.h"

#include "ReferencePage.h"

namespace crp
{
CorvaneReferenceEditor::CorvaneReferenceEditor (CorvaneReferenceProcessor& processorToUse)
    : pluginshell::PluginWindow (processorToUse, processorToUse.editorSize),
      session (processorToUse, pageLink())
{
    showPage (serveReferencePage, session.nativeFunctions());
}

CorvaneReferenceEditor::~CorvaneReferenceEditor()
{
    // The dialog goes before the page: its answer would call into the page.
    session.closeDialog();
    closePage();
}
} // namespace crp
