#pragma once
// The default printer ("PRN" of -print) on Linux: the text goes to the
// standard input of lp, which queues it for the default destination. No
// file named PRN is ever made.
#include <sys/types.h>

#include <cstdio>

class DefaultPrinter {
  public:
    DefaultPrinter() = default;
    DefaultPrinter(DefaultPrinter const&) = delete;
    DefaultPrinter& operator=(DefaultPrinter const&) = delete;
    // Waits for a spooler still running (a run that ended early).
    ~DefaultPrinter();

    // Whether name names the default printer.
    static bool isPrinterName(wchar_t const* name);
    // Starts lp from PATH; null when there is no lp or it cannot start.
    FILE* open();
    // Ends the text and waits for lp; its exit status (0 when queued), or
    // -1 when it could not be waited for or ended by a signal.
    int close();
    bool isOpen() const { return file != nullptr; }

  private:
    FILE* file = nullptr;
    pid_t child = -1;
};
