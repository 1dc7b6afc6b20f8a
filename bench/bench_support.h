#pragma once
// Pieces shared by the timing programs: medians, an event loop spun until a condition or for a
// while, a settings file of their own, and a prompt that answers every box without a person.
#include "can/can_interface.h"
#include "config/prompt.h"
#include "config/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs the event loop until done() or the guard.
inline bool Spin(const std::function<bool()>& done, std::chrono::milliseconds guard = 60s)
{
    const auto giveUp = Clock::now() + guard;
    while (!done()) {
        if (Clock::now() > giveUp)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

inline void SpinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A fresh settings file in /tmp used for the object's lifetime, removed afterwards.
class CTempSettings {
public:
    explicit CTempSettings(const char* program)
    {
        std::string pattern = std::string("/tmp/relvane-") + program + "-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        const int fd = mkstemp(path.data());
        if (fd >= 0)
            close(fd);
        m_path = path.data();
        SetSettingsFileOverride(m_path);
    }
    ~CTempSettings()
    {
        SetSettingsFileOverride({});
        std::remove(m_path.c_str());
    }
    CTempSettings(const CTempSettings&) = delete;
    CTempSettings& operator=(const CTempSettings&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// An adapter that lists one device "flood0" and accepts every call; the timing programs add the
// frames it reads.
class CFloodAdapterBase : public CCanInterface {
public:
    bool Initialise(char*, std::size_t, int) override { return true; }
    bool GetAdapterNames(char*, std::size_t, CAdapterList& list) override
    {
        list.Clear();
        list.Append("flood0");
        list.SelectFirst();
        return true;
    }
    bool OpenCanDevice(char*, std::size_t, const char*, int) override { return true; }
    bool FlushCanDevice(char*, std::size_t) override { return true; }
    bool CloseCanDevice(char*, std::size_t) override { return true; }
    bool CanFinish(char*, std::size_t) override { return true; }
    bool WriteCanDevice(char*, std::size_t, const CanFrame&, bool) override { return true; }
};

// Answers OK where that is a choice, else No: nothing waits for a person.
class CSilentPrompt final : public IPrompt {
public:
    PromptAnswer Ask(const std::string&, const std::string&, PromptIcon, PromptButtons buttons) override
    {
        return buttons == PromptButtons::Ok || buttons == PromptButtons::OkCancel ? PromptAnswer::Ok : PromptAnswer::No;
    }
};

} // namespace bench
