#pragma once
// ExtractFileSet: extracts a selection of one archive's entries to disk (an
// item set, the whole archive, or the entries matching a pattern) through
// the per-entry machinery of ExtractFile, and so with the same confinement.
// A random-access archive is walked entry by entry; a solid or sequential
// one in one pass through its extractArchive walk. The folder statuses and
// the symbolic links of the whole run are applied once, at its end.
#include <vector>

#include "archive/extract/ExtractFile.h"
#include "archive/extract/ExtractOutput.h"
#include "archive/model/QzArchiveItemSet.h"

class ExtractFileSet : public ExtractFile, public ExtractFileSetDriver {
  public:
    ExtractFileSet(QzArchiveContext* context, QzExtractArchive* archive, QzItemOptions* options);
    ~ExtractFileSet() override;

    unsigned int extractItemSet(QzArchiveItemSet* set, wchar_t const* target,
                                QzArchiveFolder* folder, QzItemFilter* filter, unsigned int flags,
                                unsigned int itemFlags, unsigned int exclude,
                                unsigned int recursive) override;
    unsigned int extractPattern(wchar_t const* pattern, wchar_t const* target,
                                QzArchiveFolder* folder, QzItemFilter* filter,
                                unsigned int flags) override;

    // Counts the entry and reports the run's progress; 4 aborts.
    unsigned int reportItem(QzArchiveItem* item, wchar_t const* name, unsigned int flags) override;

  private:
    unsigned int extractNormalSet(QzArchiveItemSet* set, unsigned int itemFlags,
                                  unsigned int exclude, unsigned int recursive);
    unsigned int extractSolidSet(QzArchiveItemSet* set, unsigned int itemFlags,
                                 unsigned int exclude, unsigned int recursive);
    void announce(uint64_t totalBytes);
    void endRun(unsigned int result);
    // After the entries: the reader's verdicts on the whole archive (an
    // authenticity stamp, then its signatures), as its format reports them.
    void reportSignatures();

    static unsigned int processExtractCallback(QzArchiveContext* context, QzArchiveItem* item,
                                               unsigned int phase, QzPtr<QzStream>& stream,
                                               unsigned int result, void* data);
    static unsigned int addItemCallback(QzArchiveContext* context, QzArchiveItem* item, void* data);
    unsigned int processExtractBegin(QzArchiveItem* item);
    unsigned int processExtract(QzArchiveItem* item, QzPtr<QzStream>& stream);
    unsigned int processExtractEnd(QzArchiveItem* item, QzPtr<QzStream>& stream,
                                   unsigned int result);
    void addItem(QzArchiveItem* item);
    void clear();
    // Reports an entry the walk will not extract; 4 when a listener aborts.
    unsigned int reportSkipped(QzArchiveItem* item, unsigned int answer);

    bool m_wholeArchive = false;
    std::vector<QzPtr<QzArchiveItem>> m_pendingItems;  // ascending by address
    QzString m_targetPath;
    QzArchiveFolder* m_baseFolder = nullptr;
    QzString m_targetName;
    QzPtr<QzStream> m_targetStream;
    ExtractOutput m_output;  // over m_targetStream while the walk copies the entry
    QzString m_temporary;    // the entry in hand's temporary file (relative)
    QzString m_relative;     // the entry in hand's target (relative)
    int m_descriptor = -1;   // the file under m_targetStream
    bool m_replace = false;
    bool m_direct = false;  // m_temporary is the target itself
    QzStat m_itemStat;
    bool m_beginSent = false;
    uint32_t m_reportedCount = 0;
    uint32_t m_totalCount = 0;
    QzPtr<QzItemFilter> m_filter;
    unsigned int m_extractFlags = 0;
};
