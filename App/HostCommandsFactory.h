#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace corvane {

class ControlCommands;
class PrivacyShield;
class RemoteUnlocker;

// The control commands over this desktop: applications, windows and the clipboard of $DISPLAY when
// there is one (without a display those commands answer that they are not available).
std::shared_ptr<ControlCommands> makeHostCommands(boost::asio::any_io_executor io,
                                                  boost::asio::any_io_executor mainQueue,
                                                  std::shared_ptr<PrivacyShield> shield,
                                                  std::shared_ptr<RemoteUnlocker> unlocker);

}  // namespace corvane
