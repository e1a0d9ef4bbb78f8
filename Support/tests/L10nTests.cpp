#include "Support/L10n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace corvane {
namespace {

// The built-in table's keys, in row order, as the product defines them.
const char* const kExpectedKeys[] = {
    "语言",
    "跟随系统",
    "系统菜单和权限提示会在重新打开 App 后切换语言。",
    "需要在 系统设置 > 隐私与安全性 > 屏幕录制 中授权 CorvaneHost",
    "运行时阻止显示器休眠",
    "显示器休眠后无法采集画面。若使用 HDMI 虚拟显示器可关闭。",
    "系统权限",
    "屏幕录制",
    "辅助功能（键鼠控制 / 窗口缩放）",
    "授权屏幕录制后通常需要退出并重新打开本 App。",
    "去授权",
    "连接信息（%@）",
    "未检测到网络",
    "端口 8900（控制）· 8901（视频/键鼠）· 8902（文件）",
    "访问密码",
    "重新生成密码",
    "已连接 %1$@ 台 · 视频流 %2$@",
    "停止服务",
    "启动服务",
    "退出",
    "服务运行中",
    "正在启动…",
    "已停止",
    "启动失败：%@",
    "CorvaneHost 正在提供远程控制服务",
    "需要在 系统设置 > 隐私与安全性 > 辅助功能 中授权 CorvaneHost",
    "需要屏幕录制权限",
    "局域网 / Tailscale 直连",
    "剩余 %1$@ 分 %2$@ 秒",
    "Mac 拒绝了连接",
    "不在同一网络时使用：通过信令服务器找到 Mac，优先点对点直连，打不通自动走中继。",
    "不在同一网络时使用：通过信令服务器找到 Mac，优先点对点直连，打不通自动走中继。\n设备 ID 在被控 Mac "
    "菜单栏 →「网络与穿透设置」里查看。",
    "中继",
    "使用「外网穿透」连接时：先尝试点对点直连（P2P，延迟最低），打不通时自动改走中继服务器。公司网络、对称型 "
    "NAT 等打洞总失败的环境，可开启强制中继省去约 3 秒等待。画面和文件全程端到端加密。",
    "例如 signal.example.com",
    "保存",
    "信令服务器",
    "信令服务器返回错误：%@",
    "信令服务器需要自行部署在一台有公网 IP 的服务器上（见随附的 CorvaneRelay 说明，Docker 一键启动）。",
    "信令服务器，例如 signal.example.com",
    "在手机或电脑端新建连接时选择「外网穿透」，填入同一个信令服务器、设备 ID 和访问密码。",
    "在线，可从外网连接",
    "地址格式不正确",
    "复制",
    "外网穿透",
    "外网穿透在线 · 设备 ID %@",
    "外网穿透未开启",
    "外网穿透连接超时",
    "客户端连接信息",
    "尚未设置信令服务器地址",
    "尝试次数过多，请稍后再试",
    "局域网 / Tailscale",
    "开启后，手机和其他电脑不在同一局域网、也没有 Tailscale 时，可以通过信令服务器找到这台 "
    "Mac：优先点对点直连（P2P），打不通时自动走中继。画面与文件全程端到端加密，服务器无法查看。",
    "开启外网穿透",
    "强制中继（跳过 P2P 打洞）",
    "当前穿透连接",
    "手机和 Mac 在同一局域网，或都装了 Tailscale 时使用。",
    "断开全部穿透连接",
    "无法连接信令服务器：%@",
    "暂无",
    "更换",
    "更换后，客户端里保存的旧设备 ID 将无法再连接这台 Mac。",
    "更换设备 ID",
    "更换设备 ID？",
    "服务器看到的公网 IP",
    "未开启",
    "本机时间与服务器相差太多，请校准系统时间",
    "正在打开「%@」…",
    "正在连接信令服务器…",
    "点对点（P2P）",
    "线路",
    "网络与穿透设置",
    "网络与穿透设置…",
    "网络与连接",
    "设备 %@",
    "设备 ID",
    "设备 ID 在被控 Mac 菜单栏 →「网络与穿透设置」里查看，需先在 Mac 上开启外网穿透。",
    "设备 ID（9 位数字）",
    "访问密码错误",
    "请先填写信令服务器地址",
    "这个设备 ID 已被别的 Mac 占用",
    "这台 Mac 不在线（请确认 Mac 上已开启外网穿透）",
    "连接到你的 Mac",
    "连接失败：%@",
    "重新连接",
    "隧道协议错误：%@",
    "隧道已断开",
    "隧道握手失败（访问密码可能不对）",
    "需与 Mac 上填写的信令服务器一致。",
    "默认信令服务器",
    "默认强制中继（跳过 P2P 打洞）",
    "此 Mac 正在被远程使用",
    "本机紧急退出：按 ⌃⌥⌘⎋（随后会锁屏）",
    "本机紧急退出：按 Ctrl+Alt+Super+Esc（随后会锁屏）",
    "黑屏模式需要辅助功能权限",
    "锁屏与黑屏模式",
    "黑屏中",
    "已锁屏",
    "允许远程解锁",
    "开启后，客户端可以输入这台 Mac 的登录密码远程解锁。密码加密传输，不会被保存。",
    "远程使用时自动黑屏",
    "远程解锁成功后，物理屏幕显示黑屏并屏蔽本机键盘鼠标；本机按 ⌃⌥⌘⎋ 可紧急退出并锁屏。",
    "断开后自动锁屏",
    "最后一个客户端断开且处于黑屏模式时，撤掉黑屏并锁定这台 Mac。",
    "退出黑屏模式",
};

L10n::SystemLanguages systemSays(std::vector<std::string> languages)
{
    return [languages] { return languages; };
}

class FailingStore final : public LanguagePreferenceStore {
public:
    std::optional<std::string> load() override { return std::nullopt; }
    void save(std::optional<std::string>) override { throw std::runtime_error("disk full"); }
};

TEST(AppLanguageTest, IdsRoundTripInPickerOrder)
{
    const std::vector<std::string_view> expected{"system", "zh-Hans", "zh-Hant", "en", "ja", "th"};
    std::vector<std::string_view> ids;
    for (auto language : kAllAppLanguages) {
        ids.push_back(id(language));
        EXPECT_EQ(appLanguageFromId(id(language)), language);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(appLanguageFromId("zh-hans"), std::nullopt);
    EXPECT_EQ(appLanguageFromId(""), std::nullopt);
}

TEST(AppLanguageTest, MatchesSystemCodes)
{
    struct Case {
        const char* code;
        std::optional<AppLanguage> expected;
    };
    const Case cases[] = {
        {"zh-TW", AppLanguage::zhHant},
        {"zh_HK", AppLanguage::zhHant},
        {"zh-MO", AppLanguage::zhHant},
        {"zh-Hant-CN", AppLanguage::zhHant},
        {"zh_Hans_CN", AppLanguage::zhHans},
        {"zh_CN", AppLanguage::zhHans},
        {"zh", AppLanguage::zhHans},
        {"zh-SG", AppLanguage::zhHans},
        {"en", AppLanguage::en},
        {"EN_gb", AppLanguage::en},
        {"ja_JP", AppLanguage::ja},
        {"th-TH", AppLanguage::th},
        {"pt-BR", std::nullopt},
        {"", std::nullopt},
        {"jv", std::nullopt},
        {"enm", std::nullopt},
        {"-en", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(supportedLanguage(c.code), c.expected) << c.code;
}

TEST(L10nTest, ResolvesSystemFromTheFirstSystemLanguage)
{
    struct Case {
        AppLanguage preference;
        std::vector<std::string> system;
        AppLanguage expected;
    };
    const Case cases[] = {
        {AppLanguage::system, {"zh-TW"}, AppLanguage::zhHant},
        {AppLanguage::system, {"zh_Hans_CN"}, AppLanguage::zhHans},
        {AppLanguage::system, {"pt-BR"}, AppLanguage::en},
        {AppLanguage::system, {"pt-BR", "ja"}, AppLanguage::en},
        {AppLanguage::system, {}, AppLanguage::en},
        {AppLanguage::ja, {"zh-TW"}, AppLanguage::ja},
        {AppLanguage::zhHans, {"th"}, AppLanguage::zhHans},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::resolve(c.preference, c.system), c.expected) << id(c.preference);
}

TEST(L10nTest, LookupFallsBackToEnglishExceptForTraditionalChinese)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>(), systemSays({"en"}));
    l10n.registerTable("全部\tAll\tJA\tTH\tHANT\n只有英文\tEnglish only\n");
    struct Case {
        AppLanguage language;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {AppLanguage::zhHans, "全部", "全部"},
        {AppLanguage::en, "全部", "All"},
        {AppLanguage::ja, "全部", "JA"},
        {AppLanguage::th, "全部", "TH"},
        {AppLanguage::zhHant, "全部", "HANT"},
        {AppLanguage::ja, "只有英文", "English only"},
        {AppLanguage::th, "只有英文", "English only"},
        {AppLanguage::zhHant, "只有英文", "只有英文"},
        {AppLanguage::en, "不在表里", "不在表里"},
        {AppLanguage::ja, "不在表里", "不在表里"},
    };
    for (const auto& c : cases) {
        l10n.setPreference(c.language);
        EXPECT_EQ(l10n.translate(c.key), c.expected) << id(c.language) << " " << c.key;
    }
}

TEST(L10nTest, ParsesTableRowsAndCellEscapes)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>("en"), systemSays({}));
    l10n.registerTable(
        "# comment\tCommented\n"
        "\n"
        "换行\tone\\ntwo\n"
        "制表\ta\\tb\n"
        "反斜杠\tback\\\\slash \\q\n"
        "结尾\tends with \\\n"
        "键\\n换行\tkey escapes too\n"
        "单列\n"
        "\tno key\n"
        "回车\tcrlf\r\n"
        "空格\t\tJA only\n"
        "最后一行\tno final newline");
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"# comment", "# comment"},
        {"换行", "one\ntwo"},
        {"制表", "a\tb"},
        {"反斜杠", "back\\slash q"},
        {"结尾", "ends with \\"},
        {"键\n换行", "key escapes too"},
        {"单列", "单列"},
        {"", ""},
        {"回车", "crlf"},
        {"空格", "空格"},
        {"最后一行", "no final newline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n.translate(c.key), c.expected) << c.key;
    l10n.setPreference(AppLanguage::ja);
    EXPECT_EQ(l10n.translate("空格"), "JA only");
}

TEST(L10nTest, LaterTablesMergeOverEarlierCells)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>("ja"), systemSays({}));
    l10n.registerTable("合并\tOld en\tOld ja\n");
    l10n.registerTable("合并\t\tNew ja\n");
    EXPECT_EQ(l10n.translate("合并"), "New ja");
    l10n.setPreference(AppLanguage::en);
    EXPECT_EQ(l10n.translate("合并"), "Old en");
}

TEST(L10nTest, ChoiceSurvivesRestartAndSystemFollowsTheDesktopAgain)
{
    auto store = std::make_shared<MemoryLanguagePreferenceStore>();
    {
        L10n first(store, systemSays({"zh-TW"}));
        EXPECT_EQ(first.preference(), AppLanguage::system);
        EXPECT_EQ(first.language(), AppLanguage::zhHant);
        first.setPreference(AppLanguage::th);
        EXPECT_EQ(store->load(), "th");
        EXPECT_EQ(first.language(), AppLanguage::th);
        EXPECT_EQ(first.localeName(), "th");
    }
    {
        L10n second(store, systemSays({"zh-TW"}));
        EXPECT_EQ(second.preference(), AppLanguage::th);
        EXPECT_EQ(second.language(), AppLanguage::th);
        second.setPreference(AppLanguage::system);
        EXPECT_EQ(store->load(), std::nullopt);
        EXPECT_EQ(second.language(), AppLanguage::zhHant);
        EXPECT_EQ(second.localeName(), "zh-Hant");
    }
    L10n third(store, systemSays({"ja_JP"}));
    EXPECT_EQ(third.preference(), AppLanguage::system);
    EXPECT_EQ(third.language(), AppLanguage::ja);
}

TEST(L10nTest, UnreadablePreferencesFollowTheSystem)
{
    for (const char* stored : {"klingon", "", "System"}) {
        L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>(stored), systemSays({"th_TH"}));
        EXPECT_EQ(l10n.preference(), AppLanguage::system) << stored;
        EXPECT_EQ(l10n.language(), AppLanguage::th) << stored;
    }
}

TEST(L10nTest, FailedSaveChangesNothing)
{
    L10n l10n(std::make_shared<FailingStore>(), systemSays({"en"}));
    int calls = 0;
    l10n.addObserver([&] { ++calls; });
    EXPECT_THROW(l10n.setPreference(AppLanguage::ja), std::runtime_error);
    EXPECT_EQ(l10n.preference(), AppLanguage::system);
    EXPECT_EQ(l10n.language(), AppLanguage::en);
    EXPECT_EQ(calls, 0);
}

TEST(L10nTest, ObserversHearChangesAndMayCallBack)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>(), systemSays({"en"}));
    std::vector<std::string> seen;
    const int token = l10n.addObserver([&] {
        seen.push_back(l10n.translate("跟随系统"));
        // Re-entry must not deadlock; choosing the current language again announces nothing.
        l10n.setPreference(l10n.preference());
    });
    l10n.setPreference(AppLanguage::en);  // language unchanged, the choice did change
    l10n.setPreference(AppLanguage::en);  // no change at all
    l10n.setPreference(AppLanguage::zhHant);
    l10n.removeObserver(token);
    l10n.setPreference(AppLanguage::ja);
    EXPECT_EQ(seen, (std::vector<std::string>{"System Default", "跟隨系統"}));
}

TEST(L10nTest, SharedInstanceFormatsMessagesAndNamesLanguages)
{
    L10n& shared = L10n::shared();
    const AppLanguage before = shared.preference();
    shared.setPreference(AppLanguage::en);
    EXPECT_EQ(L("剩余 %1$@ 分 %2$@ 秒", 3, 20), "3 min 20 s left");
    EXPECT_EQ(L("已连接 %1$@ 台 · 视频流 %2$@", 2, 1), "2 connected · 1 streams");
    EXPECT_EQ(L("信令服务器返回错误：%@", "RELAY_REJECTED"), "Signaling server error: RELAY_REJECTED");
    EXPECT_EQ(nativeName(AppLanguage::system), "System Default");
    shared.setPreference(AppLanguage::th);
    EXPECT_EQ(nativeName(AppLanguage::system), "ตามระบบ");
    EXPECT_EQ(nativeName(AppLanguage::zhHans), "简体中文");
    EXPECT_EQ(nativeName(AppLanguage::zhHant), "繁體中文");
    EXPECT_EQ(nativeName(AppLanguage::en), "English");
    EXPECT_EQ(nativeName(AppLanguage::ja), "日本語");
    EXPECT_EQ(nativeName(AppLanguage::th), "ไทย");
    shared.setPreference(AppLanguage::zhHans);
    EXPECT_EQ(L("剩余 %1$@ 分 %2$@ 秒", 3, 20), "剩余 3 分 20 秒");
    shared.setPreference(before);
}

// Reads the built-in table independently of the parser under test.
struct TableRow {
    std::vector<std::string> cells;
};

std::string decodeLineBreaks(const std::string& cell)
{
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += cell[i];
        }
    }
    return out;
}

std::vector<TableRow> builtInRows()
{
    std::vector<TableRow> rows;
    std::string_view text = builtInTable();
    while (!text.empty()) {
        const auto lf = text.find('\n');
        const std::string line(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.empty() || line[0] == '#') continue;
        TableRow row;
        std::size_t start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            row.cells.push_back(decodeLineBreaks(line.substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every "%" opens a token: "%%", "%@", "%N$@", or a stray one kept with its next character.
std::vector<std::string> placeholders(const std::string& text)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > i + 1 && end < text.size() && text[end] == '$') ++end;
        if (end < text.size()) ++end;
        found.push_back(text.substr(i, end - i));
        i = end - 1;
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(BuiltInTableTest, HasEveryKeyWithFourTranslations)
{
    const auto rows = builtInRows();
    ASSERT_EQ(rows.size(), std::size(kExpectedKeys));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& cells = rows[r].cells;
        ASSERT_EQ(cells.size(), 5u) << "row " << r + 1;
        EXPECT_EQ(cells[0], kExpectedKeys[r]) << "row " << r + 1;
        for (const auto& cell : cells) {
            EXPECT_FALSE(cell.empty()) << "row " << r + 1;
            EXPECT_EQ(cell.find('\\'), std::string::npos) << "row " << r + 1 << ": " << cell;
        }
        for (std::size_t c = 1; c < cells.size(); ++c)
            EXPECT_EQ(placeholders(cells[c]), placeholders(cells[0])) << "row " << r + 1 << ": " << cells[c];
    }
    std::vector<std::string> keys;
    for (const auto& row : rows)
        keys.push_back(row.cells[0]);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(BuiltInTableTest, EveryLanguageReadsItsOwnColumn)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>(), systemSays({}));
    const AppLanguage columns[] = {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja, AppLanguage::th,
                                   AppLanguage::zhHant};
    const auto rows = builtInRows();
    for (std::size_t c = 0; c < std::size(columns); ++c) {
        l10n.setPreference(columns[c]);
        for (const auto& row : rows)
            EXPECT_EQ(l10n.translate(row.cells[0]), row.cells[c]) << id(columns[c]);
    }
}

TEST(L10nConcurrencyTest, TranslateIsSafeWhileTheLanguageFlips)
{
    L10n l10n(std::make_shared<MemoryLanguagePreferenceStore>(), systemSays({"en"}));
    const std::vector<std::string> valid{"Stop Service", "サービスを停止", "停止服务", "停止服務"};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    l10n.addObserver([&] { l10n.language(); });
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = l10n.translate("停止服务");
                if (std::find(valid.begin(), valid.end(), text) == valid.end()) ++bad;
                (void)l10n.localeName();
            }
        });
    }
    std::thread registrar([&] {
        for (int i = 0; i < 200; ++i)
            l10n.registerTable("并发\tconcurrent\n");
    });
    const AppLanguage cycle[] = {AppLanguage::en, AppLanguage::ja, AppLanguage::zhHans, AppLanguage::zhHant};
    for (int i = 0; i < 400; ++i)
        l10n.setPreference(cycle[i % 4]);
    registrar.join();
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace corvane
