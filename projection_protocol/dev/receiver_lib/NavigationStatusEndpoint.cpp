/*
 * Receives the phone's navigation messages for an instrument cluster, parses each and passes it to
 * the callbacks, dropping those that carry nothing usable. start and stop ask the phone to begin
 * or end the stream. The discovery entry tells the phone the minimum interval and the cluster
 * type, plus the image size and colour depth for an image cluster.
 */
#include "NavigationStatusEndpoint.h"

#include <utility>

#include "MessageRouter.h"
#include "StackLog.h"

namespace {

// Full parse (required fields checked) of the payload behind the type; a
// payload that does not parse is logged.
template <class Proto>
bool parsePayload(const std::shared_ptr<IoBuffer>& message, Proto* proto) {
  // Relies on the router having refused messages without a two-byte type, so size() - 2 cannot
  // wrap.
  if (proto->ParseFromArray(message->begin() + 2, static_cast<int>(message->size() - 2))) {
    return true;
  }
  STACK_LOG_PARSE_FAILURE();
  return false;
}

}  // namespace

NavigationStatusEndpoint::NavigationStatusEndpoint(
    unsigned char serviceId, MessageRouter* router, int32_t minimumIntervalMs,
    int32_t clusterType, int32_t imageHeight, int32_t imageWidth, int32_t colourDepthBits,
    std::shared_ptr<INavigationStatusCallbacks> callbacks)
    : ProtocolEndpointBase(serviceId, false, router),
      mMinimumIntervalMs(minimumIntervalMs),
      mImageHeight(imageHeight),
      mImageWidth(imageWidth),
      mColourDepthBits(colourDepthBits),
      mClusterType(clusterType),
      mCallbacks(std::move(callbacks)) {}

NavigationStatusEndpoint::~NavigationStatusEndpoint() = default;

int NavigationStatusEndpoint::routeMessage(unsigned char /*channel*/, unsigned short type,
                                           const std::shared_ptr<IoBuffer>& message) {
  switch (type) {
    case ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS: {
      ovra::NavigationStatus status;
      if (!parsePayload(message, &status)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleNavigationStatus(status);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT: {
      ovra::NavigationNextTurnEvent event;
      if (!parsePayload(message, &event)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleNavigationNextTurnEvent(event);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT: {
      ovra::NavigationNextTurnDistanceEvent event;
      if (!parsePayload(message, &event)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleNavigationDistanceEvent(event);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATE: {
      ovra::NavigationState state;
      if (!parsePayload(message, &state)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleNavigationState(state);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::INSTRUMENT_CLUSTER_NAVIGATION_CURRENT_POSITION: {
      ovra::NavigationCurrentPosition position;
      if (!parsePayload(message, &position)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleNavigationCurrentPosition(position);
      return ovra::STATUS_SUCCESS;
    }
    default:
      // START and STOP only go from the head unit to the phone.
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

void NavigationStatusEndpoint::handleNavigationStatus(const ovra::NavigationStatus& status) {
  // Without callbacks the status is parsed and dropped, yet routeMessage still reports success.
  if (mCallbacks) mCallbacks->navigationStatusCallback(status.status());
}

void NavigationStatusEndpoint::handleNavigationNextTurnEvent(
    const ovra::NavigationNextTurnEvent& event) {
  if (!mCallbacks) return;
  // Unset optional fields are passed as fixed values: turn side 0, turn angle -1 and turn number
  // -1. So an absent angle or number arrives as -1 rather than 0.
  mCallbacks->navigationNextTurnCallback(
      event.road(), event.has_turn_side() ? event.turn_side() : 0, event.event(), event.image(),
      event.has_turn_angle() ? event.turn_angle() : -1,
      event.has_turn_number() ? event.turn_number() : -1);
}

void NavigationStatusEndpoint::handleNavigationDistanceEvent(
    const ovra::NavigationNextTurnDistanceEvent& event) {
  // A distance without a unit, or with UNKNOWN_DISTANCE_UNIT, is not passed on, though
  // routeMessage still reports success.
  if (!mCallbacks || !event.has_display_distance_unit() ||
      event.display_distance_unit() == ovra::NavigationNextTurnDistanceEvent::UNKNOWN_DISTANCE_UNIT) {
    return;
  }
  mCallbacks->navigationNextTurnDistanceCallback(event.distance_meters(),
                                                 event.time_to_turn_seconds(),
                                                 event.display_distance_e3(),
                                                 event.display_distance_unit());
}

void NavigationStatusEndpoint::handleNavigationState(const ovra::NavigationState& state) {
  // A state with neither steps nor destinations is not passed on.
  if (!mCallbacks || (state.steps_size() == 0 && state.destinations_size() == 0)) return;
  mCallbacks->navigationStateCallback(state);
}

void NavigationStatusEndpoint::handleNavigationCurrentPosition(
    const ovra::NavigationCurrentPosition& position) {
  // A position is passed on only when it has at least one of a step distance, a destination
  // distance or the current road.
  if (!mCallbacks || (!position.has_step_distance() && position.destination_distances_size() == 0 &&
                      !position.has_current_road())) {
    return;
  }
  mCallbacks->navigationCurrentPositionCallback(position);
}

int NavigationStatusEndpoint::start() {
  // Both start and stop send an empty message whose type alone carries the request. Unlike the
  // handlers, they return sendProto's status.
  return sendProto(ovra::INSTRUMENT_CLUSTER_START, ovra::NavigationStatusStart());
}

int NavigationStatusEndpoint::stop() {
  return sendProto(ovra::INSTRUMENT_CLUSTER_STOP, ovra::NavigationStatusStop());
}

void NavigationStatusEndpoint::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::NavigationStatusService* navigation = service->mutable_navigation_status_service();
  navigation->set_minimum_interval_ms(mMinimumIntervalMs);
  navigation->set_type(
      static_cast<ovra::NavigationStatusService_InstrumentClusterType>(mClusterType));
  // Image options are added only for an IMAGE cluster; the height, width and depth given for other
  // types are not sent.
  if (mClusterType == ovra::NavigationStatusService::IMAGE) {
    ovra::NavigationStatusService_ImageOptions* image = navigation->mutable_image_options();
    image->set_height(mImageHeight);
    image->set_width(mImageWidth);
    image->set_colour_depth_bits(mColourDepthBits);
  }
}
