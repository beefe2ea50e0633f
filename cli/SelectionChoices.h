#pragma once
// The run's choices of which files it takes by date, age and size: the
// criteria of the run's item filter (cli/OptionRows.cpp hands the rows of
// -after, -before, -newer, -older, -larger and -smaller to it).
#include <cstdint>

class ZipOptions;
struct QzOptionCall;

class SelectionChoices {
  public:
    explicit SelectionChoices(ZipOptions& options) : owner(options) {}
    SelectionChoices(SelectionChoices const&) = delete;
    SelectionChoices& operator=(SelectionChoices const&) = delete;

    unsigned int takeDate(QzOptionCall const& call, bool after);
    unsigned int takeAge(char const* value, bool newer);
    unsigned int takeSize(char const* value, bool larger);
    void negateCriterion(uint32_t usageBit);

  private:
    ZipOptions& owner;
};
