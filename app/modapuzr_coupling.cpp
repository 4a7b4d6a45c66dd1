// The coupling handshake with an external model through semaphore files: the wait at the start
// of a step, the statistics and the inform at its end.

#include "app/modapuzr.h"
#include "app/modapuzr_config.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"
#include "meteo/meteoint.h"
#include "soil/frame/unsatzon.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <string>
#include <thread>
#include <unistd.h>

int SemaphoreCommand(const std::string& firstLine, int state)
{
    const std::size_t at = firstLine.find("Command=");
    if (at == std::string::npos)
        return state;
    std::string word;
    for (std::size_t i = at + 8; i < firstLine.size(); ++i)
    {
        const char c = firstLine[i];
        const bool wordChar =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!wordChar)
            break;
        word += c;
    }
    if (word.find("SaveAndContinue") != std::string::npos)
        return 3;
    if (word.find("Continue") != std::string::npos)
        return 0;
    if (word.find("Finish") != std::string::npos)
        return 1;
    if (word.find("StopWithoutSaving") != std::string::npos)
        return 2;
    return state;
}

int ReadWaitMenuChoice(std::istream& console)
{
    std::string word;
    if (!(console >> word))
        return 0;
    const long value = std::strtol(word.c_str(), nullptr, 10);
    if (value == 2)
        throw errc::ConsoleCancel;
    return value == 0 || value == 1 || value == 3 ? static_cast<int>(value) : 0;
}

bool CouplingUnitChanged(char letter, const ModelDate& date, const CouplingMark& mark)
{
    switch (letter)
    {
    case 'I':
        return true;
    case 'H':
        return date.hour != mark.hour;
    case 'D':
        return date.day != mark.day;
    case 'M':
        return date.month != mark.month;
    case 'Y':
        return date.year != mark.year;
    default:
        return false;
    }
}

int ModellApplication::WaitForFile(const std::string& file, int intervalMs)
{
    bool entryOpen = false; // the waiting entry, completed by "found it! "
    try
    {
        *log_ << "waiting for external synchronisation file " << file << "...";
        entryOpen = true;
        // The answer given at the wait menu stays the state until the file comes; only a state
        // that differs from it (a Ctrl-C, or a state set before the wait) shows the menu again.
        int answer = 0;
        for (;;)
        {
            std::ifstream probe(file);
            if (probe)
                break;
            // A finish without menu (SIGTERM, SIGINT in a batch job) is acted on after the wait.
            if (ControlState() != 0 && ControlState() != answer &&
                ControlState() != controlstate::kFinishRequested)
            {
                SetControlState(0);
                if (entryOpen)
                    *log_ << kEndEntry;
                entryOpen = false;
                *log_ << "SKIP: \n\nCtrl-C pressed while waiting for " << file
                      << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                         "buffers!\n\nchoose one of the above options: "
                      << kEndEntry;
                log_->Flush();
                answer = ReadWaitMenuChoice(*console_);
                SetControlState(answer);
                ArmInterruptHandler();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            ArmInterruptHandler();
        }
        *log_ << "found it! " << kEndEntry;
        entryOpen = false;
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        if (line.size() > 2399)
            line.resize(2399);
        SetControlState(SemaphoreCommand(line, ControlState()));
        return 1;
    }
    catch (int)
    {
        if (entryOpen)
            *log_ << kEndEntry;
        *log_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << kEndEntry;
        throw;
    }
}

void ModellApplication::InformExternalModel(const std::string& target, const char* text)
{
    // A name of this process alone, created exclusively: no other writer, and no file or link
    // planted under the name, is ever opened or truncated.
    const std::string temporary =
        std::string(kTemporarySemaphore) + "." + std::to_string(static_cast<long>(::getpid()));
    auto failed = [&](const std::string& what)
    {
        const int reason = errno;
        *log_ << "ERROR: cannot " << what << " the semaphore file " << temporary << " for "
              << target << ": " << std::strerror(reason) << kEndEntry;
        throw errc::SemaphoreWrite;
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        failed("create");
    const std::size_t length = text ? std::strlen(text) : 0;
    std::size_t written = 0;
    while (written < length)
    {
        const ssize_t n = ::write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close(fd);
            ::unlink(temporary.c_str());
            failed("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
    {
        ::unlink(temporary.c_str());
        failed("close");
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        failed("rename");
    }
}

void ModellApplication::CouplingWait()
{
    couplingLetter_ = services_->GetGridCouplingMode();
    if (!CouplingUnitChanged(couplingLetter_, date_, lastWait_))
        return;
    if (transport::Rank() == 0)
        WaitForFile(services_->GetSemaphoreFile(), services_->GetWaitInterval());
    transport::Barrier();
    SetControlState(transport::MaxReduceBroadcast(ControlState()));
    lastWait_ = CouplingMark{date_.hour, date_.day, date_.month, date_.year};
    services_->ExchangeExternalGrids(date_);
    if (services_->HasGWTableExtern())
        soil_->AdaptToGroundwaterTable(services_->GetExternalTimestep());
}

void ModellApplication::CouplingInform()
{
    // The outputs carry the date of the step just computed; the date of the next record only
    // tells whether the hour, day, month or year ends with this step. (Named by the next record,
    // every dated copy would carry the following day, and at the end of the run the copies of
    // the last two days would both get the last day's name, the earlier one lost.)
    const ModelDate stepDate = date_;
    if (meteo_.size() > 1)
        meteo_[1]->GetCurrentDate(date_.minute, date_.hour, date_.day, date_.month, date_.year);
    couplingLetter_ = services_->GetGridCouplingMode();
    const bool ended = endFlag_ != 0;
    if (!(couplingLetter_ == 'I' || ended ||
          CouplingUnitChanged(couplingLetter_, date_, lastWait_)))
    {
        services_->AccumulateExternalStats();
        return;
    }
    services_->WriteExternalStats(
        stepDate, ended || date_.hour != lastWait_.hour, ended || date_.day != lastWait_.day,
        ended || date_.month != lastWait_.month, ended || date_.year != lastWait_.year);
    if (transport::Rank() == 0)
    {
        const std::string target = services_->GetInformSemaphoreFile();
        if (ended)
        {
            InformExternalModel(target, "Command=Finish;");
            InformExternalModel(target + "_Done", "Command=Finish;");
        }
        else
            InformExternalModel(target, services_->GetInformSemaphoreContent().c_str());
    }
    transport::Barrier();
}
