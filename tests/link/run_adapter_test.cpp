// CRunAdapter, the adapter of one run's --device and --speed: what reaches the adapter it wraps.
#include "link/run_adapter.h"

#include <gtest/gtest.h>

namespace {

struct Calls {
    std::vector<std::string> opened;
    std::vector<int> speeds;
    int waits = 0;
    int wakes = 0;
};

class CRecordingAdapter final : public CCanInterface {
public:
    explicit CRecordingAdapter(Calls& calls) : m_calls(calls) {}
    bool Initialise(char*, std::size_t, int speedCode) override
    {
        m_calls.speeds.push_back(speedCode);
        return true;
    }
    bool GetAdapterNames(char*, std::size_t, CAdapterList& list) override
    {
        list.Clear();
        for (const char* name : {"can0", "can1"})
            list.Append(name);
        list.SelectFirst();
        return true;
    }
    bool OpenCanDevice(char*, std::size_t, const char* name, int speedCode) override
    {
        m_calls.opened.emplace_back(name);
        m_calls.speeds.push_back(speedCode);
        return true;
    }
    void WaitCanDevice(int) override { ++m_calls.waits; }
    void WakeCanDevice() override { ++m_calls.wakes; }

private:
    Calls& m_calls;
};

} // namespace

TEST(RunAdapter, DeviceListedFirstSpeedReplacedAndWaitsPassedOn)
{
    Calls calls;
    CRunAdapter adapter(std::make_unique<CRecordingAdapter>(calls), std::string("can1"), 4);
    char err[300] = {};

    CStringAdapterList list;
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    EXPECT_EQ(list.names, (std::vector<std::string>{"can1", "can0"}));
    EXPECT_EQ(list.SelectedText(), "can1");

    // The speed of the run wins over the setting's; the entry the caller chose is opened.
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 7));
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "can0", 7));
    EXPECT_EQ(calls.opened, (std::vector<std::string>{"can0"}));
    EXPECT_EQ(calls.speeds, (std::vector<int>{4, 4}));

    // The receive thread's wait and wake reach the wrapped adapter (else it would poll).
    adapter.WaitCanDevice(100);
    adapter.WakeCanDevice();
    EXPECT_EQ(calls.waits, 1);
    EXPECT_EQ(calls.wakes, 1);
}

TEST(RunAdapter, WithoutOptionsTheAdaptersOwnListAndSpeed)
{
    Calls calls;
    CRunAdapter adapter(std::make_unique<CRecordingAdapter>(calls), std::nullopt, std::nullopt);
    char err[300] = {};
    CStringAdapterList list;
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    EXPECT_EQ(list.names, (std::vector<std::string>{"can0", "can1"}));
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "can1", 6));
    EXPECT_EQ(calls.speeds, (std::vector<int>{6}));
}

// A device typed the way the user knows it ("can1") is listed once, as the wrapped adapter's own
// entry for it, and opened under that entry; the adapter's notice after the open comes through.
TEST(RunAdapter, TypedDeviceIsListedAsTheAdaptersOwnEntry)
{
    class CPrefixingAdapter final : public CCanInterface {
    public:
        bool GetAdapterNames(char*, std::size_t, CAdapterList& list) override
        {
            list.Clear();
            for (const char* name : {"bus:can0", "bus:can1"})
                list.Append(name);
            list.SelectFirst();
            return true;
        }
        bool OpenCanDevice(char*, std::size_t, const char* name, int) override
        {
            opened = name;
            return true;
        }
        std::string OpenNotice() const override { return "opened " + opened; }
        std::string ListEntryFor(const std::string& typed) const override
        {
            return typed.find(':') == std::string::npos ? "bus:" + typed : typed;
        }
        std::string opened;
    };
    auto inner = std::make_unique<CPrefixingAdapter>();
    CPrefixingAdapter& wrapped = *inner;
    CRunAdapter adapter(std::move(inner), std::string("can1"), std::nullopt);
    char err[300] = {};
    CStringAdapterList list;
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    EXPECT_EQ(list.names, (std::vector<std::string>{"bus:can1", "bus:can0"}));
    EXPECT_EQ(adapter.ListEntryFor("can7"), "bus:can7");
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, list.SelectedText().c_str(), 6));
    EXPECT_EQ(wrapped.opened, "bus:can1");
    EXPECT_EQ(adapter.OpenNotice(), "opened bus:can1");
}
