#pragma once
// The run's choices of what happens around the archive: where its messages
// go (log files, syslog, SNMP traps), how the finished archive is mailed
// and uploaded, and the virus scanner run over the files added and
// extracted. It owns the handlers of those rows (cli/OptionRows.cpp) and
// the mail texts as given; the rest it keeps in the option store.
#include <cstdint>
#include <string>
#include <vector>

class ZipOptions;
struct QzOptionCall;
struct QzOptionRow;

class DeliveryChoices {
  public:
    explicit DeliveryChoices(ZipOptions& owner) : options(owner) {}
    DeliveryChoices(DeliveryChoices const&) = delete;
    DeliveryChoices& operator=(DeliveryChoices const&) = delete;

    // The mail options' addresses and texts as given (list files read),
    // narrow text in the locale's code set.
    struct MailTexts {
        std::vector<std::string> to;
        std::vector<std::string> cc;
        std::vector<std::string> bcc;
        std::string subject;
        std::string body;
    };
    MailTexts const& mailTexts() const { return mail; }

    // The rows' handlers: on for the option, off for its negated form, a
    // line of a list file of addresses.
    static unsigned int onLogTargets(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onLogOptions(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onSnmpTrapHost(ZipOptions& options, QzOptionCall const& call);
    static unsigned int offLog(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onMail(ZipOptions& options, QzOptionCall const& call);
    static unsigned int offMail(ZipOptions& options, QzOptionCall const& call);
    static unsigned int mailListLine(ZipOptions& options, QzOptionRow const& row,
                                     std::string const& line);
    static unsigned int onFtp(ZipOptions& options, QzOptionCall const& call);
    static unsigned int offFtp(ZipOptions& options, QzOptionCall const& call);
    static unsigned int onVirusScan(ZipOptions& options, QzOptionCall const& call);
    static unsigned int offVirusScan(ZipOptions& options, QzOptionCall const& call);

  private:
    unsigned int takeLogTargets(QzOptionCall const& call);
    unsigned int takeLogOptions(char const* value);
    unsigned int takeSnmpTrapHost(char const* value);
    void resetLogOption(uint32_t id);
    unsigned int takeMailOption(QzOptionCall const& call);
    void resetMailOption(uint32_t id);
    unsigned int takeFtp(char const* value);
    void resetFtp();
    unsigned int takeVirusScan(QzOptionCall const& call);
    void resetVirusScan(uint32_t id);

    ZipOptions& options;
    MailTexts mail;
};
