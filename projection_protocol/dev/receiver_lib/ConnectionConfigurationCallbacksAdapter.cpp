/*
 * Translates between the connection configuration message and a transport's getter and setter
 * callbacks: applying copies each wireless TCP field the message carries into the transport, and
 * getting builds a message from the transport's current values.
 */
#include "ConnectionConfigurationCallbacksAdapter.h"

#include <utility>

ConnectionConfigurationCallbacksAdapter::ConnectionConfigurationCallbacksAdapter(
    std::shared_ptr<IConnectionConfigurationCallbacks> callbacks)
    : mCallbacks(std::move(callbacks)) {}

void ConnectionConfigurationCallbacksAdapter::applyConnectionConfiguration(
    const ovra::ConnectionConfiguration& configuration) {
  // Nothing is applied with no callbacks or no wireless TCP part; each field below is set only
  // when present, so an absent field leaves the transport's value as it was.
  if (!mCallbacks || !configuration.has_wireless_tcp_configuration()) return;
  const ovra::WirelessTcpConfiguration& tcp = configuration.wireless_tcp_configuration();
  if (tcp.has_socket_read_timeout_ms()) {
    mCallbacks->setSocketReadTimeoutMs(static_cast<int>(tcp.socket_read_timeout_ms()));
  }
  if (tcp.has_socket_receive_buffer_size_kb()) {
    mCallbacks->setSocketReceiveBufferSizeKb(static_cast<int>(tcp.socket_receive_buffer_size_kb()));
  }
  if (tcp.has_socket_send_buffer_size_kb()) {
    mCallbacks->setSocketSendBufferSizeKb(static_cast<int>(tcp.socket_send_buffer_size_kb()));
  }
}

ovra::ConnectionConfiguration ConnectionConfigurationCallbacksAdapter::getConnectionConfiguration() {
  ovra::ConnectionConfiguration configuration;
  ovra::WirelessTcpConfiguration* tcp = configuration.mutable_wireless_tcp_configuration();
  // The wireless TCP part already exists at this point, so even without callbacks the result
  // carries an empty one.
  if (!mCallbacks) return configuration;
  int receive = mCallbacks->getSocketReceiveBufferSizeKb();
  // A negative value is left out, so -1 leaves the field unset rather than wrapping to a huge
  // unsigned number.
  if (receive >= 0) tcp->set_socket_receive_buffer_size_kb(static_cast<uint32_t>(receive));
  int timeout = mCallbacks->getSocketReadTimeoutMs();
  if (timeout >= 0) tcp->set_socket_read_timeout_ms(static_cast<uint32_t>(timeout));
  int send = mCallbacks->getSocketSendBufferSizeKb();
  if (send >= 0) tcp->set_socket_send_buffer_size_kb(static_cast<uint32_t>(send));
  return configuration;
}
