#include "app/Config.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "app/version/Version.h"
#include "board/Helpers.h"
#include "foundation/FileIo.h"
#include "foundation/JsonText.h"
#include "foundation/Settings.h"
#include "foundation/String.h"
#include "foundation/Utils.h"
#include "messaging/JsonNesting.h"
#include "messaging/LambdaTree.h"
#include "messaging/PasswordMask.h"

namespace tavo::Config {

namespace {

using nlohmann::json;

// One step of a durable rewrite and what went wrong in it.
enum class Step { Done, Keep, Write, Rename, SyncDirectory };

struct Outcome {
    Step failed = Step::Done;
    int error = 0;
};

const char* const kTemporarySuffix = "-temp-config";
const char* const kNotRegular = "not a regular file";
const char* const kTooLarge = "larger than 16 MiB";
static_assert(Config::kMaxFileOctets == 16 * 1024 * 1024, "kTooLarge names the bound");

// Why the file at target may not be replaced; null when it may (a missing
// one is written anew).
const char* refusalOf(const std::string& target)
{
    switch (FileIo::regularWithin(target, Config::kMaxFileOctets)) {
    case FileIo::ReadResult::NotRegular:
        return kNotRegular;
    case FileIo::ReadResult::TooLarge:
        return kTooLarge;
    default:
        return nullptr;
    }
}

// The temporary file a rewrite by the process pid goes through.
std::string temporaryName(const std::string& pid)
{
    return String::format("%s-%s%s", getProjectName(), pid.c_str(), kTemporarySuffix);
}

// The process id in a name of temporaryName's form; 0 for any other name.
pid_t temporaryOwner(const std::string& name)
{
    return FileIo::processId(FileIo::between(name, std::string(getProjectName()) + "-", kTemporarySuffix));
}

Outcome failure(Step step)
{
    return Outcome{step, errno};
}

// Replaces path by text through temporary; a temporary that cannot be
// created, or a failed sync or close, counts as a failed write.
Outcome replaceFile(const std::string& temporary, const std::string& path, const std::string& text)
{
    const FileIo::ReplaceResult result = FileIo::replaceDurably(path, temporary, text.data(), text.size());
    switch (result.failed) {
    case FileIo::ReplaceStep::Done:
        return Outcome{};
    case FileIo::ReplaceStep::Rename:
        return Outcome{Step::Rename, result.error};
    case FileIo::ReplaceStep::SyncDirectory:
        return Outcome{Step::SyncDirectory, result.error};
    default:
        return Outcome{Step::Write, result.error};
    }
}

// Renames an existing, non-empty file at path to bad; kept tells whether
// there was one to rename.
Outcome keepAsBad(const std::string& path, const std::string& bad, bool& kept)
{
    struct stat file;
    kept = false;
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size == 0) {
        return Outcome{};
    }
    if (!Utils::moveFile(path, bad)) {
        return failure(Step::Keep);
    }
    kept = true;
    return Outcome{};
}

} // namespace

std::string fileText(const json& config)
{
    return config.dump(4, ' ', false, json::error_handler_t::replace);
}

std::string dumpForLog(const json& config)
{
    return JsonText::forLog(MQTT::maskPasswords(config));
}

Config::Config(std::string filepath)
    : Logger("Config"), mFilepath(filepath.empty() ? getDefaultConfigFilepath() : std::move(filepath))
{
}

std::string Config::getDefaultConfigFilepath()
{
    return Utils::combinePath(tavo::Board::Helpers::getExecutableLocation(), getDefaultConfigFile());
}

void Config::observerAttach(std::shared_ptr<Observer> observer)
{
    if (!observer) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mObservers.insert(std::move(observer));
}

json Config::combined(const std::function<json(const Observer&)>& report) const
{
    json result;
    for (const auto& observer : mObservers) {
        json value = report(*observer);
        if (result.is_null()) {
            result = std::move(value);
        } else {
            result.insert(value.cbegin(), value.cend());
        }
    }
    return result;
}

json Config::configGet()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    log(Log::Debug, "Getting config...");
    mStored = merge();
    return mStored;
}

Config::Saving Config::configSet(const json& config)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!config.empty()) {
        mStored = config;
    }
    // A copy: an observer that refreshes the MQTT tree runs configGet, which
    // replaces the stored configuration while this loop still hands it out.
    const json applied = mStored;
    applyToObservers(applied);
    // The stored configuration applied again gives no key path a new value.
    if (!config.empty()) {
        dropTaken(applied);
    }
    return saveIfChanged(applied);
}

void Config::applyToObservers(const json& applied)
{
    if (Log::enabled(Log::Debug)) {
        log(Log::Debug, "Setting config %s", dumpForLog(applied).c_str());
    }
    for (const bool last : {false, true}) {
        for (const auto& observer : mObservers) {
            if (observer->appliedLast() == last) {
                log(Log::Debug, "Setting config on an observer");
                observer->onConfigSet(applied);
            }
        }
    }
}

Config::Saving Config::saveIfChanged(const json& applied)
{
    // The file is compared too: a complete configuration that every
    // component takes equals its own merge, and must still be saved.
    const json written = withKept(configGet());
    if (written == withKept(applied) && written == mFileContent) {
        log(Log::Info, "Configuration not changed ===> No need to update configuration file");
        printSettings();
        return Saving::Saved;
    }
    std::lock_guard<std::mutex> rewrite(mRewriteMutex);
    if (mRewritesStopped) {
        log(Log::Debug, "Stopping: the file is not rewritten");
        return Saving::RewritesStopped;
    }
    log(Log::Info, "Configuration changed ===> Updating configuration file...");
    return save() ? Saving::Saved : Saving::WriteFailed;
}

void Config::stopRewrites()
{
    std::lock_guard<std::mutex> rewrite(mRewriteMutex);
    mRewritesStopped = true;
}

std::mutex& Config::fileLock()
{
    // Never destroyed: the process stop may take it while static objects go.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void Config::update()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Each process writes through a name of its own, so the files of killed
    // rewrites would otherwise pile up.
    if (const std::string target = FileIo::finalTarget(mFilepath); !target.empty()) {
        FileIo::removeOrphans(FileIo::directoryOf(target), temporaryOwner);
    }
    const Reading reading = fileRead();
    // What the file will hold is what this start applies: a member the file
    // lacks goes to its component at the value the rewrite gives it.
    json completed = reading == Reading::Read ? mStored : json();
    for (const auto& observer : mObservers) {
        completed = observer->onConfigCompleted(completed);
    }
    if (reading == Reading::Read) {
        mStored = completed;
        applyFile();
        return;
    }
    if (!completed.empty()) {
        applyToObservers(completed);
    }
    const json before = mStored;
    if (configGet() != before && reading == Reading::Unusable) {
        save(true);
    }
}

Config::Reading Config::fileRead()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::string text;
    switch (FileIo::readRegular(mFilepath, kMaxFileOctets, text)) {
    case FileIo::ReadResult::Ok:
        break;
    case FileIo::ReadResult::NotRegular:
        log(Log::Error, "Could not read config file '%s': %s", mFilepath.c_str(), kNotRegular);
        return Reading::Refused;
    case FileIo::ReadResult::TooLarge:
        log(Log::Error, "Could not read config file '%s': %s", mFilepath.c_str(), kTooLarge);
        return Reading::Refused;
    default:
        log(Log::Error, "Could not read config file: '%s'.", mFilepath.c_str());
        return Reading::Unusable;
    }
    if (text.empty()) {
        log(Log::Error, "Could not read config file '%s': empty file", mFilepath.c_str());
        return Reading::Unusable;
    }
    // Measured before anything parses it: the library copies values
    // recursively, and a deep one would overflow the stack.
    if (jsonNestingExceeds(text)) {
        log(Log::Error, "Could not read config file '%s': nested deeper than %zu levels", mFilepath.c_str(),
            kMaxJsonNesting);
        return Reading::Unusable;
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        log(Log::Error, "Could not read config file '%s': malformed json", mFilepath.c_str());
        return Reading::Unusable;
    }
    mStored = std::move(parsed);
    mFileContent = mStored;
    return Reading::Read;
}

bool Config::fileWrite() const
{
    return writeFile(false);
}

bool Config::writeFile(bool keepUnusable) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    printSettings();
    // Replaced where it lives, so that a link to it stays.
    const std::string target = FileIo::finalTarget(mFilepath);
    if (target.empty()) {
        log(Log::Error, "Could not write config file '%s': %s", mFilepath.c_str(), strerror(errno));
        return false;
    }
    if (const char* refusal = refusalOf(target)) {
        log(Log::Error, "Could not write config file '%s': %s", mFilepath.c_str(), refusal);
        return false;
    }
    const std::string temporary =
        Utils::combinePath(FileIo::directoryOf(target), temporaryName(Utils::getProcessId()));
    const std::string bad = target + ".bad";
    log(Log::Info, "Saving updated config file '%s'", temporary.c_str());
    bool kept = false;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> file(fileLock());
        if (keepUnusable) {
            outcome = keepAsBad(target, bad, kept);
        }
        if (outcome.failed == Step::Done) {
            outcome = replaceFile(temporary, target, fileText(withKept(mStored)));
        }
    }
    if (kept) {
        log(Log::Warning, "Kept the unusable config file as '%s'", bad.c_str());
    }
    const char* reason = strerror(outcome.error);
    switch (outcome.failed) {
    case Step::Done:
        return true;
    case Step::Keep:
        log(Log::Error, "Could not move file from=%s to=%s: %s", target.c_str(), bad.c_str(), reason);
        return false;
    case Step::Rename:
        log(Log::Error, "Could not move file from=%s to=%s: %s", temporary.c_str(), target.c_str(), reason);
        return false;
    case Step::SyncDirectory:
        log(Log::Error, "Could not sync the directory of config file '%s': %s", target.c_str(), reason);
        return false;
    default:
        log(Log::Error, "Could not write config file '%s': %s", temporary.c_str(), reason);
        return false;
    }
}

bool Config::save(bool keepUnusable)
{
    if (!writeFile(keepUnusable)) {
        return false;
    }
    mFileContent = withKept(mStored);
    return true;
}

void Config::printSettings() const
{
    // The table cuts long keys and texts itself; a member too wide to
    // become topics is listed by its member count instead of row by row.
    json shown = MQTT::maskPasswords(mStored);
    JsonText::collapseWide(shown);
    SettingStore settings;
    settings.fromJson(shown);
    settings.print();
}

} // namespace tavo::Config
