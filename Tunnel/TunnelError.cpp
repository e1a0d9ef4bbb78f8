#include "Tunnel/TunnelError.h"

#include "Support/L10n.h"

namespace corvane {

namespace {

std::string serverText(const std::string& code)
{
    if (code == "AUTH_FAILED") return L("访问密码错误");
    if (code == "DEVICE_OFFLINE") return L("这台 Mac 不在线（请确认 Mac 上已开启外网穿透）");
    if (code == "RATE_LIMITED") return L("尝试次数过多，请稍后再试");
    if (code == "CLOCK_SKEW") return L("本机时间与服务器相差太多，请校准系统时间");
    if (code == "DEVICE_ID_TAKEN") return L("这个设备 ID 已被别的 Mac 占用");
    if (code == "REJECTED") return L("Mac 拒绝了连接");
    return L("信令服务器返回错误：%@", code);
}

}  // namespace

std::string TunnelError::errorDescription() const
{
    switch (kind_) {
        case Kind::signaling:
            return L("无法连接信令服务器：%@", payload_);
        case Kind::server:
            return serverText(payload_);
        case Kind::protocolError:
            return L("隧道协议错误：%@", payload_);
        case Kind::notConfigured:
            return L("尚未设置信令服务器地址");
        case Kind::timeout:
            return L("外网穿透连接超时");
        case Kind::handshakeFailed:
            return L("隧道握手失败（访问密码可能不对）");
        case Kind::closed:
            return L("隧道已断开");
    }
    return {};
}

TunnelError::TunnelError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload))
{
    description_ = errorDescription();
}

}  // namespace corvane
