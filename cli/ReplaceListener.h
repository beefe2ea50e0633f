#pragma once
// The command line's answer to extraction's replacement question: whether
// a file that is already at an entry's target is replaced, kept, or the
// entry written under another name (typed at the prompt, or a free one
// found automatically), by the run's overwrite rule.
#include "archive/extract/ExtractFile.h"
#include "foundation/object/QzString.h"

class ReplaceListener : public QzItemReplaceListener {
  public:
    unsigned int onReplaceItem(QzArchiveRootFolder* root, wchar_t const* name,
                               QzStat const& existing, QzStat const& item, unsigned int action,
                               QzString& newName) override;

    // The name typed at the last Rename, as typed (empty: none); the
    // extraction of an embedded archive names its folder after it.
    QzString const& typedName() const { return m_typedName; }
    void forgetTypedName() { m_typedName = QzString(); }

  protected:
    ~ReplaceListener() = default;

  private:
    // The run's overwrite decision for the file, the run's rule updated by
    // the answer (all, none).
    static unsigned int replaceFile(wchar_t const* name, QzString& newName);

    QzString m_typedName;
};

// A stored name that a rule made absolute or that climbs out ("..") would
// put the entry where no stored name may go: false for it.
bool qzIsSafeStoredName(wchar_t const* name);
