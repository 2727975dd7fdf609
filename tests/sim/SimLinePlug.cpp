// The line pulled out and plugged in again. The pair is closed and opened
// on the line's thread, the only one that touches the descriptors; the link
// is replaced in one rename, so the host never finds a half-made one.

#include "sim/SimLine.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

// Makes link point at target, replacing what is there in one step.
void pointLink(const std::string& link, const std::string& target)
{
    const std::string made = link + ".new";
    unlink(made.c_str());
    if (symlink(target.c_str(), made.c_str()) == 0)
        std::rename(made.c_str(), link.c_str());
}

} // namespace

void SimLine::linkAt(const std::string& link)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLink = link;
    if (!mPath.empty())
        pointLink(mLink, mPath);
}

void SimLine::unplugFor(int ms)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mUnplugAsked = true;
    mReplugAtMs = ms < 0 ? std::numeric_limits<double>::infinity() : nowMs() + ms;
    const char octet = 0;
    (void)!::write(mWake[1], &octet, 1);
}

void SimLine::plug(double now)
{
    bool unplug;
    double replugAt;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        unplug = std::exchange(mUnplugAsked, false);
        replugAt = mReplugAtMs;
        if (unplug) {
            mPath.clear();
            if (!mLink.empty())
                unlink(mLink.c_str());
        }
    }
    if (unplug && mMaster >= 0) {
        ::close(mMaster);
        ::close(mSlave);
        mMaster = mSlave = -1;
        mArriving.clear();
        mSending.clear();
        mStalledSinceMs = 0;
        HDLC_reset(&mRx);
    }
    std::string path;
    if (mMaster >= 0 || now < replugAt || !openPair(path))
        return;
    std::lock_guard<std::mutex> lock(mMutex);
    mReplugAtMs = std::numeric_limits<double>::infinity();
    mPath = path;
    if (!mLink.empty())
        pointLink(mLink, mPath);
}
