// The NWP's Bluetooth LE controller and GATT server, and the bench's central. Air time is
// modelled per connection event: each event carries at most one data PDU each way, so a
// notification leaves at the first event after it was queued and frees its buffer there; an
// indication is confirmed by the central at the following event.
#include "sim/nwp/ble.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_internal.h"
#include "sim/world.h"

namespace simnwp {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kUnit625Ns = 625'000;     // advertising interval unit
constexpr uint64_t kUnit1250Ns = 1'250'000;  // connection interval unit
// Capacity of the ring of events waiting for the firmware; once 32 are waiting, push_event drops
// the newest.
constexpr size_t kEventQueueMax = 32;
constexpr uint16_t kUuidPrimaryService = 0x2800;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidCccd = 0x2902;
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyWriteNoResponse = 0x04;
constexpr uint8_t kPropertyWrite = 0x08;
// ATT error codes that the simulated central receives in its read answers and write results.
constexpr uint8_t kAttInvalidHandle = 0x01;
constexpr uint8_t kAttReadNotPermitted = 0x02;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttInvalidLength = 0x0D;
// Only advertising of this type shows its advertising data in a scan and lets any central connect;
// other types connect only a bonded central named as the direct address.
constexpr uint8_t kAdvConnectableUndirected = 0x80;
constexpr uint8_t kReasonRemoteTerminated = 0x13;
constexpr uint8_t kReasonLocalTerminated = 0x16;
constexpr uint8_t kReasonMicFailure = 0x3D;
constexpr size_t kResolvingListSize = 4;
constexpr uint16_t kConnUpdateEvents = 6;  // instant of a parameter update

// One row of the GATT database. A row is free while used is false; ble_add_attribute refuses a
// handle already in use, and lookups scan every row.
struct Attribute {
    bool used = false;
    uint16_t handle = 0;
    uuid_t type{};
    uint8_t property = 0;
    uint16_t length = 0;
    // The first length bytes are valid; the rest keeps whatever was stored before.
    std::array<uint8_t, RSI_BLE_WRITE_VALUE_MAX> value{};
};

// A peer identity and its IRK; resolve matches a resolvable private address against peer_irk to
// recover identity and type.
struct ResolvingEntry {
    bool used = false;
    uint8_t type = 0;
    BleAddress identity{};
    BleKey peer_irk{};
    BleKey local_irk{};
};

// One PDU waiting for the next connection event; queued stays true from ble_notify or ble_indicate
// until the event callback delivers it.
struct Outgoing {
    bool queued = false;
    uint16_t handle = 0;
    uint16_t length = 0;
    std::array<uint8_t, RSI_BLE_WRITE_VALUE_MAX> data{};
};

// A write the central has issued; it waits in the outbox until on_outbox hands it to the firmware,
// one per connection event.
struct CentralWrite {
    uint16_t handle;
    std::vector<uint8_t> value;
    bool with_response;
};

// The one link to the central. on_connected and drop_connection reset it to Connection{} as a
// whole, so no field of an earlier link carries over; id tells this link's scheduled events from
// those of an earlier link.
struct Connection {
    bool up = false;
    uint32_t id = 0;
    BleAddress air{};       // the central's address on air
    BleAddress identity{};  // its identity when resolved, else the air address
    uint8_t identity_type = 1;
    // The time of one connection event; later events fall at anchor_ns plus whole multiples of
    // interval_ns.
    uint64_t anchor_ns = 0;
    uint64_t interval_ns = kBleCentralIntervalUnits * kUnit1250Ns;
    uint16_t interval_units = kBleCentralIntervalUnits;
    uint16_t mtu = kBleDefaultMtu;
    // Reported in each MoreData event; ble_set_notify_buffers keeps it at 1.
    uint8_t notify_buffers = 1;
    Outgoing notification;
    Outgoing indication;
    // Set when an indication is queued and cleared only by the central's confirmation, so with
    // confirm_indications off no further indication is accepted on this link.
    bool indication_unconfirmed = false;
    bool write_pending = false;  // a write request waits for the peripheral's answer
    uint16_t write_pending_handle = 0;
    bool pairing = false;
    bool encrypted = false;
    bool ltk_requested = false;
    // Each is nonzero while its callback is scheduled; cancel and the callbacks themselves zero
    // them, so drop_connection cancels only what is still pending.
    SimEventId notify_event = 0;
    SimEventId indicate_event = 0;
    SimEventId confirm_event = 0;
    SimEventId disconnect_event = 0;
};

// The single controller. next_handle is where ble_add_service puts the next service, and
// last_service is the only service that ble_add_attribute extends.
struct Controller {
    std::array<Attribute, kBleAttributesMax> attributes{};
    uint16_t next_handle = kBleFirstAppHandle;
    uint16_t last_service = 0;
    bool advertising = false;
    rsi_ble_req_adv_t adv{};
    std::array<uint8_t, RSI_BLE_ADV_DATA_MAX> adv_data{};
    uint16_t adv_length = 0;
    BleAddress random_address{};
    // The address on air for the current advertising, chosen by ble_start_advertising from
    // random_address, a fresh resolvable address or the public address.
    BleAddress adv_address{};
    bool local_irk_set = false;
    BleKey local_irk{};
    std::array<ResolvingEntry, kResolvingListSize> resolving{};
    bool resolution_enabled = false;
    Connection conn;
    uint32_t next_connection_id = 1;
    // The pending on_connected, kept so ble_power_off can cancel a connect in flight.
    SimEventId connect_event = 0;
};

// The simulated phone on the bench side. values and writes collect what it has received until the
// take functions empty them, and outbox holds its writes in order.
struct Central {
    BleCentralOptions options;
    BleCentralKeys keys;
    BleCentralState state;
    std::vector<BleValueReceived> values;
    std::vector<BleWriteResult> writes;
    std::deque<CentralWrite> outbox;
    SimEventId outbox_event = 0;
};

// The fixed seed gives every fresh central the same IRK and identity, so runs repeat; every other
// key starts at its default, unbonded.
Central fresh_central() {
    Central fresh;
    std::mt19937 phone(0x70686F6Eu);
    for (uint8_t& byte : fresh.keys.own_irk)
        byte = static_cast<uint8_t>(phone());
    fresh.keys.own_identity = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};  // a static random address
    return fresh;
}

Controller controller;
Central central = fresh_central();
// A ring: event_head indexes the oldest waiting event and event_count says how many follow from
// there, wrapping at kEventQueueMax.
std::array<BleEvent, kEventQueueMax> event_ring;
size_t event_head = 0;
size_t event_count = 0;
std::mt19937 key_source;  // seeded at power-on: virtual-time runs repeat exactly

// --- Helpers -----------------------------------------------------------------------------------

uuid_t uuid16(uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

bool is_uuid16(const uuid_t& uuid, uint16_t value) {
    return uuid.size == 2 && uuid.val.val16 == value;
}

// The 128-bit UUID in text order (most significant byte first).
std::array<uint8_t, 16> uuid128_text_bytes(const uuid128_t& uuid) {
    // data1, data2 and data3 are written high byte first. data4 is stored with its first two bytes
    // swapped and its last four reversed, so kFrom puts them back: out[8] comes from data4[1] and
    // out[12] from data4[7].
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(uuid.data1 >> (24 - 8 * i));
    out[4] = static_cast<uint8_t>(uuid.data2 >> 8);
    out[5] = static_cast<uint8_t>(uuid.data2);
    out[6] = static_cast<uint8_t>(uuid.data3 >> 8);
    out[7] = static_cast<uint8_t>(uuid.data3);
    static constexpr std::array<int, 8> kFrom = {1, 0, 3, 2, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i)
        out[8 + i] = uuid.data4[kFrom[i]];
    return out;
}

// The UUID as it travels on air (little-endian).
std::vector<uint8_t> uuid_air_bytes(const uuid_t& uuid) {
    // A 16-bit UUID goes low byte first, so 0x2800 becomes {0x00, 0x28}; a 128-bit one is its text
    // order reversed.
    if (uuid.size == 2)
        return {static_cast<uint8_t>(uuid.val.val16), static_cast<uint8_t>(uuid.val.val16 >> 8)};
    const auto text = uuid128_text_bytes(uuid.val.val128);
    return {text.rbegin(), text.rend()};
}

// The air bytes are read back to front, so the text runs most significant first; dashes after the
// 4th, 6th, 8th and 10th bytes give the 8-4-4-4-12 grouping. Any size other than 2 is read as 16
// bytes.
std::string uuid_text_from_air(const uint8_t* bytes, size_t size) {
    char text[40];
    if (size == 2) {
        std::snprintf(text, sizeof text, "%04x", bytes[0] | (bytes[1] << 8));
        return text;
    }
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02x", bytes[15 - i]);
        out += text;
        if (i == 3 || i == 5 || i == 7 || i == 9)
            out += '-';
    }
    return out;
}

// Linear scan of the used rows; returns nullptr when no used row has the handle.
Attribute* find(uint16_t handle) {
    for (Attribute& attribute : controller.attributes) {
        if (attribute.used && attribute.handle == handle)
            return &attribute;
    }
    return nullptr;
}

Attribute* free_slot() {
    for (Attribute& attribute : controller.attributes) {
        if (!attribute.used)
            return &attribute;
    }
    return nullptr;
}

// Takes the first free row without checking that one exists. ble_add_service and ble_add_attribute
// check free_slot before calling, and the fixed database goes into a table ble_power_off has just
// emptied.
void put(uint16_t handle, const uuid_t& type, uint8_t property, const uint8_t* value,
         uint16_t length) {
    Attribute* slot = free_slot();
    slot->used = true;
    slot->handle = handle;
    slot->type = type;
    slot->property = property;
    slot->length = length;
    std::memcpy(slot->value.data(), value, length);
}

// The internal layout of a characteristic declaration: properties, a reserved byte, the value
// handle, the UUID.
void put_characteristic(uint16_t handle, uint8_t properties, uint16_t uuid) {
    // handle + 1 is the value handle, stored low byte first: a declaration at 2 points at 3. The
    // UUID follows, also low byte first.
    const uint8_t declaration[] = {properties,
                                   0,
                                   static_cast<uint8_t>(handle + 1),
                                   static_cast<uint8_t>((handle + 1) >> 8),
                                   static_cast<uint8_t>(uuid),
                                   static_cast<uint8_t>(uuid >> 8)};
    put(handle, uuid16(kUuidCharacteristic), kPropertyRead, declaration, sizeof declaration);
}

// The GAP and GATT services every database starts with (handles 1 to 9).
void build_fixed_database() {
    // The service UUIDs as stored values, low byte first as on air.
    const uint8_t gap[] = {0x00, 0x18};
    const uint8_t gatt[] = {0x01, 0x18};
    const uint8_t zero[4] = {};
    put(1, uuid16(kUuidPrimaryService), kPropertyRead, gap, 2);
    put_characteristic(2, kPropertyRead, 0x2A00);
    // Handle 3 starts empty; ble_set_local_name fills it with up to 32 bytes.
    put(3, uuid16(0x2A00), kPropertyRead, zero, 0);
    put_characteristic(4, kPropertyRead, 0x2A01);
    put(5, uuid16(0x2A01), kPropertyRead, zero, 2);
    put(6, uuid16(kUuidPrimaryService), kPropertyRead, gatt, 2);
    put_characteristic(7, 0x20, 0x2A05);
    put(8, uuid16(0x2A05), 0x20, zero, 4);
    // The only CCCD of the fixed database; clear_cccds zeroes it, along with every other CCCD,
    // when a link ends.
    put(9, uuid16(kUuidCccd), kPropertyRead | kPropertyWrite, zero, 2);
}

void push_event(const BleEvent& event) {
    if (event_count == kEventQueueMax)
        return;  // the firmware is not taking events; the newest is lost as on the chip
    // With head 30 and 5 events waiting, the new event goes to slot (30 + 5) % 32 = 3.
    event_ring[(event_head + event_count++) % kEventQueueMax] = event;
    // Raised after each stored event so that the firmware takes it with ble_event_take.
    nwp_raise_async();
}

// A null pointer never matches.
bool same(const uint8_t* a, const BleAddress& b) {
    return a != nullptr && std::memcmp(a, b.data(), 6) == 0;
}

// The firmware may name the central by its air address or by its resolved identity; either is
// accepted while the link is up.
bool is_peer(const uint8_t* peer) {
    const Connection& c = controller.conn;
    return c.up && (same(peer, c.air) || same(peer, c.identity));
}

void copy_address(uint8_t* out, const BleAddress& address) {
    std::memcpy(out, address.data(), 6);
}

// Gives the first event strictly after now, or the anchor itself if it lies ahead. With anchor 0
// and a 30 ms interval, now 45 ms gives passed = 2 and 60 ms; now exactly 60 ms gives 90 ms,
// because the event at 60 ms counts as gone.
uint64_t next_connection_event() {
    const Connection& c = controller.conn;
    const uint64_t now = sim_clock_now_ns();
    if (now < c.anchor_ns)
        return c.anchor_ns;
    const uint64_t passed = (now - c.anchor_ns) / c.interval_ns + 1;
    return c.anchor_ns + passed * c.interval_ns;
}

// events = 1 is the next connection event; events = 2 is the one after it, one interval later.
uint64_t connection_event_after(uint64_t events) {
    return next_connection_event() + (events - 1) * controller.conn.interval_ns;
}

// Draws from key_source, so keys repeat across virtual-time runs once ble_power_off has seeded it.
void random_fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(key_source());
}

// Zeroing the id lets a later cancel on the same field do nothing.
void cancel(SimEventId* event) {
    if (*event != 0)
        sim_world_cancel(*event);
    *event = 0;
}

// An event for the current connection only: a later one has another id.
void* connection_tag() {
    // The id travels in the callback's pointer argument.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(controller.conn.id));
}

// Only the low 32 bits of the tag are compared, so a disconnect tag with the reason in its upper
// bits still matches its link.
bool still_connected(void* tag) {
    return controller.conn.up &&
           controller.conn.id == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tag));
}

// The event id is not kept, so these events cannot be cancelled. Once the link drops,
// still_connected makes them return without effect, and the next link has a new id.
void schedule(uint64_t at_ns, SimEventCallback callback) {
    sim_world_schedule_at(at_ns, callback, connection_tag());
}

// --- Connection life ---------------------------------------------------------------------------

void clear_cccds() {
    // Subscriptions do not outlive a link: after a disconnect, every CCCD value reads 0 again.
    for (Attribute& attribute : controller.attributes) {
        if (attribute.used && is_uuid16(attribute.type, kUuidCccd))
            attribute.value[0] = attribute.value[1] = 0;
    }
}

// Does nothing when no link is up, so a second drop, or a power-off without a link, raises no
// event.
void drop_connection(uint8_t reason) {
    Connection& c = controller.conn;
    if (!c.up)
        return;
    // This link's pending callbacks are cancelled before the reset below loses their ids.
    cancel(&c.notify_event);
    cancel(&c.indicate_event);
    cancel(&c.confirm_event);
    cancel(&c.disconnect_event);
    BleEvent event;
    event.kind = BleEventKind::Disconnect;
    event.status = reason;
    event.disconnect = {};
    // The identity is copied before the Connection is reset below, which would zero it.
    copy_address(event.disconnect.dev_addr, c.identity);
    push_event(event);
    c = Connection{};
    clear_cccds();
    central.state.connected = false;
    central.state.encrypted = false;
    central.state.last_disconnect_reason = reason;
    // Writes still in the outbox are discarded with the link, and their scheduled delivery is
    // cancelled.
    central.outbox.clear();
    cancel(&central.outbox_event);
}

void on_disconnect_event(void* tag) {
    if (!still_connected(tag))
        return;
    // Cleared first so that drop_connection's cancel does not cancel the event that is running
    // now.
    controller.conn.disconnect_event = 0;
    // The reason sits in bits 32 and up of the tag, put there by disconnect_at_next_event.
    drop_connection(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(tag) >> 32));
}

void disconnect_at_next_event(uint8_t reason) {
    Connection& c = controller.conn;
    // Only one disconnect is pending at a time. If the firmware asks first with 0x16 and the
    // central then asks with 0x13, the link drops with 0x16.
    if (c.disconnect_event != 0)
        return;
    // Reason 0x13 on link 5 gives the tag 0x1300000005; still_connected reads back 5, and
    // on_disconnect_event reads back 0x13.
    const uintptr_t tag = (static_cast<uintptr_t>(reason) << 32) | c.id;
    c.disconnect_event = sim_world_schedule_at(next_connection_event(), on_disconnect_event,
                                               reinterpret_cast<void*>(tag));
}

// Returns nullptr when resolution is disabled or no used entry's IRK matches; the first matching
// entry in list order wins.
const ResolvingEntry* resolve(const BleAddress& address) {
    if (!controller.resolution_enabled)
        return nullptr;
    for (const ResolvingEntry& entry : controller.resolving) {
        if (entry.used && ble_rpa_matches(entry.peer_irk, address))
            return &entry;
    }
    return nullptr;
}

// Sent one connection event after connect. The bits set depend on central.options: bit 5 of byte 0
// for data_length_extension and bit 0 of byte 1 for le_2m_phy.
void on_remote_features(void* tag) {
    if (!still_connected(tag))
        return;
    BleEvent event;
    event.kind = BleEventKind::RemoteFeatures;
    event.features = {};
    copy_address(event.features.remote_dev_bd_addr, controller.conn.identity);
    if (central.options.data_length_extension)
        event.features.remote_features[0] |= 0x20;
    if (central.options.le_2m_phy)
        event.features.remote_features[1] |= 0x01;
    push_event(event);
}

// A bonded central encrypts the link as soon as it is up.
void on_start_encryption(void* tag) {
    if (!still_connected(tag) || !central.keys.bonded)
        return;
    controller.conn.ltk_requested = true;
    BleEvent event;
    event.kind = BleEventKind::LtkRequest;
    event.ltk_request = {};
    copy_address(event.ltk_request.dev_addr, controller.conn.air);
    // ediv and rand come from the keys the central stored at pairing. ble_ltk_reply later compares
    // the LTK the firmware returns with the central's own.
    event.ltk_request.localediv = central.keys.ediv;
    std::memcpy(event.ltk_request.localrand, central.keys.rand.data(), 8);
    event.ltk_request.dev_addr_type = 1;
    push_event(event);
}

void on_connected(void*) {
    controller.connect_event = 0;
    // The connect is abandoned when advertising stopped, or the central stopped connecting, in the
    // meantime; ble_power_off clears connecting.
    if (!controller.advertising || !central.state.connecting)
        return;
    central.state.connecting = false;
    controller.advertising = false;
    Connection& c = controller.conn;
    // Reset as a whole before filling, so nothing of an earlier link remains.
    c = Connection{};
    c.up = true;
    c.id = controller.next_connection_id++;
    c.air = central.state.own_address;
    c.identity = c.air;
    // An air address that resolves against the resolving list is reported under the stored
    // identity and type; otherwise identity is the air address and the type stays 1.
    const ResolvingEntry* entry = resolve(c.air);
    if (entry != nullptr) {
        c.identity = entry->identity;
        c.identity_type = entry->type;
    }
    // The connection event at connect time is the anchor, so next_connection_event gives one
    // interval later.
    c.anchor_ns = sim_clock_now_ns();
    central.state.connected = true;
    central.state.mtu = kBleDefaultMtu;
    central.state.interval_units = c.interval_units;
    central.state.phy = 1;
    central.state.data_length = 27;
    BleEvent event;
    event.kind = BleEventKind::EnhanceConnect;
    event.connect = {};
    event.connect.dev_addr_type = entry != nullptr ? entry->type : 1;
    copy_address(event.connect.dev_addr, c.identity);
    if (entry != nullptr)
        copy_address(event.connect.peer_resolvlable_addr, c.air);
    copy_address(event.connect.local_resolvlable_addr, controller.adv_address);
    event.connect.role = 1;
    event.connect.conn_interval = c.interval_units;
    event.connect.supervision_timeout = 400;
    push_event(event);
    // Remote features arrive at the first connection event; for a bonded central, encryption
    // starts at the second.
    schedule(connection_event_after(1), on_remote_features);
    if (central.keys.bonded)
        schedule(connection_event_after(2), on_start_encryption);
}

bool directed_at_central() {
    // The raw direct_addr bytes are read as a BleAddress; only a bonded central whose identity
    // equals it may connect to directed advertising.
    const BleAddress& target = *reinterpret_cast<const BleAddress*>(controller.adv.direct_addr);
    return central.keys.bonded && target == central.keys.own_identity;
}

// --- Transmission ------------------------------------------------------------------------------

void deliver_to_central(const Outgoing& out, bool indication) {
    BleValueReceived value;
    value.at_ns = sim_clock_now_ns();
    value.handle = out.handle;
    value.indication = indication;
    // Only the valid length bytes are copied; at_ns stamps the connection event at which the
    // callback runs.
    value.data.assign(out.data.begin(), out.data.begin() + out.length);
    central.values.push_back(std::move(value));
}

void on_notification_sent(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    // Cleared first, together with queued below, so ble_notify accepts the next notification from
    // here on.
    c.notify_event = 0;
    deliver_to_central(c.notification, false);
    c.notification.queued = false;
    BleEvent event;
    event.kind = BleEventKind::MoreData;
    event.more_data = {};
    copy_address(event.more_data.remote_dev_bd_addr, c.identity);
    // MoreData tells the firmware a transmit buffer is free again and carries notify_buffers.
    event.more_data.avilable_buf_cnt = c.notify_buffers;
    push_event(event);
}

void on_indication_confirmed(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    c.confirm_event = 0;
    c.indication_unconfirmed = false;
    BleEvent event;
    event.kind = BleEventKind::IndicationConfirm;
    event.confirm = {};
    copy_address(event.confirm.dev_addr, c.identity);
    push_event(event);
}

void on_indication_sent(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    c.indicate_event = 0;
    deliver_to_central(c.indication, true);
    c.indication.queued = false;
    if (central.options.confirm_indications) {
        // The confirmation lands one interval after delivery, at the following connection event.
        // Without confirm_indications none comes, and indication_unconfirmed stays set.
        c.confirm_event = sim_world_schedule_at(sim_clock_now_ns() + c.interval_ns,
                                                on_indication_confirmed, connection_tag());
    }
}

// Checks run in order: null data with a nonzero length, a handle absent from the database, then a
// length over MTU minus 3 (at an MTU of 23 the limit is 20 bytes). Nothing is queued on failure.
int32_t queue_outgoing(Outgoing* out, uint16_t handle, uint16_t length, const uint8_t* data) {
    if (data == nullptr && length > 0)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    if (find(handle) == nullptr)
        return RSI_BLE_STATUS_INVALID_HANDLE;
    if (length > controller.conn.mtu - 3)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    out->queued = true;
    out->handle = handle;
    out->length = length;
    if (length > 0)
        std::memcpy(out->data.data(), data, length);
    return 0;
}

// --- Writes from the central -------------------------------------------------------------------

void record_write_result(uint16_t handle, uint8_t error) {
    // Results are stamped with the next connection event, when the answer would reach the central.
    central.writes.push_back({next_connection_event(), handle, error});
}

void deliver_write(const CentralWrite& write) {
    Connection& c = controller.conn;
    // ble_central_write queues only handles it found, and rows are freed only at power-off, which
    // drops the link and empties the outbox first.
    Attribute* attribute = find(write.handle);
    // The controller stores a CCCD write itself and answers a request at once; a one-byte value
    // {0x01} sets value[0] to 1 and value[1] to 0. The firmware still gets the Write event.
    if (is_uuid16(attribute->type, kUuidCccd)) {
        attribute->value[0] = write.value.empty() ? 0 : write.value[0];
        attribute->value[1] = write.value.size() > 1 ? write.value[1] : 0;
        if (write.with_response)
            record_write_result(write.handle, 0);
    } else if (write.with_response) {
        // Any other write request waits for the firmware's ble_write_response, which records its
        // result.
        c.write_pending = true;
        c.write_pending_handle = write.handle;
    }
    BleEvent event;
    event.kind = BleEventKind::Write;
    event.write = {};
    copy_address(event.write.dev_addr, c.identity);
    event.write.handle[0] = static_cast<uint8_t>(write.handle);
    event.write.handle[1] = static_cast<uint8_t>(write.handle >> 8);
    event.write.length = static_cast<uint16_t>(write.value.size());
    // pkt_type tells the firmware whether an answer is expected.
    event.write.pkt_type =
        write.with_response ? RSI_BLE_WRITE_REQUEST_EVENT : RSI_BLE_WRITE_COMMAND_EVENT;
    std::copy(write.value.begin(), write.value.end(), event.write.att_value);
    push_event(event);
}

void on_outbox(void* tag) {
    // Cleared before the checks, so ble_central_write schedules a new delivery whenever this one
    // has nothing to do.
    central.outbox_event = 0;
    if (!still_connected(tag))
        return;
    if (central.outbox.empty())
        return;
    deliver_write(central.outbox.front());
    central.outbox.pop_front();
    // One write leaves per connection event; the rest wait for the next.
    if (!central.outbox.empty()) {
        central.outbox_event =
            sim_world_schedule_at(next_connection_event(), on_outbox, connection_tag());
    }
}

// --- Pairing -----------------------------------------------------------------------------------

void on_security_keys(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    // A local IRK is drawn once if the firmware has not set one, and is reused for later pairings
    // until power-off.
    if (!controller.local_irk_set) {
        random_fill(controller.local_irk.data(), 16);
        controller.local_irk_set = true;
    }
    BleEvent event;
    event.kind = BleEventKind::SecurityKeys;
    event.keys = {};
    copy_address(event.keys.dev_addr, c.air);
    std::memcpy(event.keys.local_irk, controller.local_irk.data(), 16);
    std::memcpy(event.keys.remote_irk, central.keys.own_irk.data(), 16);
    event.keys.Identity_addr_type = 1;
    copy_address(event.keys.Identity_addr, central.keys.own_identity);
    event.keys.dev_addr_type = 1;
    push_event(event);
    // From here the link is known by the central's identity. The central records the peripheral's
    // IRK and counts as bonded, so its next connect uses a resolvable address and starts
    // encryption.
    c.identity = central.keys.own_identity;
    central.keys.peripheral_irk = controller.local_irk;
    central.keys.bonded = true;
    c.pairing = false;
}

void on_pairing_encrypted(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    // Each pairing draws a new LTK, rand and ediv. The EncryptStarted event hands them to the
    // firmware to store, and a bonded reconnect compares against them.
    random_fill(central.keys.ltk.data(), 16);
    random_fill(central.keys.rand.data(), 8);
    central.keys.ediv = static_cast<uint16_t>(key_source());
    c.encrypted = true;
    central.state.encrypted = true;
    BleEvent event;
    event.kind = BleEventKind::EncryptStarted;
    event.encryption = {};
    copy_address(event.encryption.dev_addr, c.air);
    event.encryption.enabled = 1;
    event.encryption.sc_enable = 1;
    event.encryption.localediv = central.keys.ediv;
    std::memcpy(event.encryption.localrand, central.keys.rand.data(), 8);
    std::memcpy(event.encryption.localltk, central.keys.ltk.data(), 16);
    event.encryption.dev_addr_type = 1;
    push_event(event);
    // Key distribution follows one connection event after encryption.
    schedule(connection_event_after(1), on_security_keys);
}

void on_pair_request(void* tag) {
    if (!still_connected(tag))
        return;
    BleEvent event;
    // This event starts the firmware's side of pairing; the firmware's ble_smp_pair_response then
    // schedules encryption.
    event.kind = BleEventKind::SmpResponse;
    event.smp_response = {};
    event.smp_response.dev_addr_type = 1;
    copy_address(event.smp_response.dev_addr, controller.conn.air);
    event.smp_response.io_cap = 3;
    event.smp_response.auth_req = 0x09;  // bonding, secure connections
    event.smp_response.min_req_key_size = 16;
    event.smp_response.ini_key_distribution = 0x03;
    event.smp_response.resp_key_distribution = 0x03;
    push_event(event);
}

// --- Requests of the peripheral ----------------------------------------------------------------

struct PendingRequest {
    // Only value_a is read. Each kind of request has one slot, so a second request made before the
    // first completes overwrites it, and both callbacks use the newer value.
    uint16_t value_a = 0;
    uint16_t value_b = 0;
};
PendingRequest mtu_request, length_request, phy_request;

void on_mtu_done(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    // The MTU becomes the smaller of the requested value and kBleCentralMtu, and the central's
    // state follows.
    c.mtu = std::min(mtu_request.value_a, kBleCentralMtu);
    central.state.mtu = c.mtu;
    BleEvent event;
    event.kind = BleEventKind::Mtu;
    event.mtu = {};
    copy_address(event.mtu.dev_addr, c.identity);
    event.mtu.mtu_size = c.mtu;
    push_event(event);
}

void on_data_length_done(void* tag) {
    if (!still_connected(tag))
        return;
    // Capped at 251 octets; the reported times are fixed.
    const uint16_t octets = std::min<uint16_t>(length_request.value_a, 251);
    central.state.data_length = octets;
    BleEvent event;
    event.kind = BleEventKind::DataLength;
    event.data_length = {};
    copy_address(event.data_length.remote_dev_bd_addr, controller.conn.identity);
    event.data_length.MaxTxOctets = octets;
    event.data_length.MaxTxTime = 2120;
    event.data_length.MaxRxOctets = octets;
    event.data_length.MaxRxTime = 2120;
    push_event(event);
}

void on_phy_done(void* tag) {
    if (!still_connected(tag))
        return;
    // 2M is used only when the central's options allow it and the request asked for 2; anything
    // else falls back to 1.
    const uint8_t phy = central.options.le_2m_phy && phy_request.value_a == 2 ? 2 : 1;
    central.state.phy = phy;
    BleEvent event;
    event.kind = BleEventKind::PhyUpdate;
    event.phy = {};
    copy_address(event.phy.dev_addr, controller.conn.identity);
    event.phy.TxPhy = phy;
    event.phy.RxPhy = phy;
    push_event(event);
}

// Like the request slots above, an update requested before an earlier one lands overwrites this
// value.
uint16_t requested_interval = 0;

void on_conn_update_done(void* tag) {
    if (!still_connected(tag))
        return;
    Connection& c = controller.conn;
    // Event times are counted from the update instant at the new interval: 24 units make 30 ms.
    c.anchor_ns = sim_clock_now_ns();
    c.interval_units = requested_interval;
    c.interval_ns = requested_interval * kUnit1250Ns;
    central.state.interval_units = requested_interval;
    BleEvent event;
    event.kind = BleEventKind::ConnUpdate;
    event.conn_update = {};
    copy_address(event.conn_update.dev_addr, c.identity);
    event.conn_update.conn_interval = c.interval_units;
    event.conn_update.conn_latency = 0;
    event.conn_update.timeout = 2000;
    push_event(event);
}

// The checks run in order: NWP not booted, null peer, then a peer that is neither the current
// link's air address nor its identity address.
int32_t check_peer(const uint8_t* peer) {
    if (!nwp_is_booted())
        return RSI_BLE_STATUS_NOT_READY;
    if (peer == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    return is_peer(peer) ? 0 : RSI_BLE_STATUS_NO_CONNECTION;
}

int32_t check_ready() {
    return nwp_is_booted() ? 0 : RSI_BLE_STATUS_NOT_READY;
}

// The MAC octets are reversed into the address's byte order.
BleAddress public_address() {
    const sl_mac_address_t mac = nwp_ble_address();
    BleAddress address{};
    for (int i = 0; i < 6; ++i)
        address[i] = mac.octet[5 - i];
    return address;
}

}  // namespace

// --- Firmware side -----------------------------------------------------------------------------

bool ble_event_take(BleEvent* event) {
    // Returns the oldest event first, and false when the ring is empty.
    if (event_count == 0)
        return false;
    *event = event_ring[event_head];
    event_head = (event_head + 1) % kEventQueueMax;
    --event_count;
    return true;
}

// Cancels a connect in flight, drops any link with reason 0x16, empties the database, rebuilds the
// fixed services and reseeds key_source. The Disconnect event that drop_connection queues is
// cleared with the queue below.
void ble_power_off() {
    cancel(&controller.connect_event);
    drop_connection(kReasonLocalTerminated);
    // Field by field: a whole Controller is too large a temporary for the stack the world runs on.
    for (Attribute& attribute : controller.attributes)
        attribute.used = false;
    controller.next_handle = kBleFirstAppHandle;
    controller.last_service = 0;
    controller.advertising = false;
    controller.adv = {};
    controller.adv_length = 0;
    controller.random_address = {};
    controller.adv_address = {};
    controller.local_irk_set = false;
    controller.local_irk = {};
    controller.resolving = {};
    controller.resolution_enabled = false;
    controller.conn = Connection{};
    event_head = event_count = 0;
    build_fixed_database();
    central.state.connecting = false;
    // A fixed seed in virtual time makes generated keys and addresses repeat between runs; in real
    // time the seed comes from the device.
    if (sim_clock_mode() == SimClockMode::Virtual) {
        key_source.seed(0x4B343042u);
    } else {
        std::random_device device;
        key_source.seed(device());
    }
}

int32_t ble_set_local_name(const uint8_t* name) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (name == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    // The name is cut at 32 bytes or at its first zero, whichever comes first, and stored without
    // the terminator.
    const size_t length = strnlen(reinterpret_cast<const char*>(name), 32);
    Attribute* attribute = find(3);
    attribute->length = static_cast<uint16_t>(length);
    std::memcpy(attribute->value.data(), name, length);
    return 0;
}

int32_t ble_set_random_address(const uint8_t* address) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (address == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    std::memcpy(controller.random_address.data(), address, 6);
    return 0;
}

int32_t ble_add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t* response) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (response == nullptr || (uuid.size != 2 && uuid.size != 16))
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    if (free_slot() == nullptr)
        return RSI_BLE_STATUS_DATABASE_FULL;
    // The service takes the next handle and stores its own UUID, in air order, as its value.
    const uint16_t handle = controller.next_handle++;
    const std::vector<uint8_t> value = uuid_air_bytes(uuid);
    put(handle, uuid16(kUuidPrimaryService), kPropertyRead, value.data(),
        static_cast<uint16_t>(value.size()));
    controller.last_service = handle;
    // The handle travels in serv_handler as a pointer-sized integer; ble_add_attribute reads it
    // back to check the service.
    response->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
    response->start_handle = handle;
    return 0;
}

int32_t ble_add_attribute(const rsi_ble_req_add_att_t& attribute) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    const uint16_t service =
        static_cast<uint16_t>(reinterpret_cast<uintptr_t>(attribute.serv_handler));
    // Attributes may only be added to the latest service, at handles above it.
    if (service == 0 || service != controller.last_service || attribute.handle <= service ||
        attribute.data_len > RSI_BLE_ATT_VALUE_MAX ||
        (attribute.att_uuid.size != 2 && attribute.att_uuid.size != 16)) {
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    }
    if (find(attribute.handle) != nullptr)
        return RSI_BLE_STATUS_INVALID_HANDLE;
    if (free_slot() == nullptr)
        return RSI_BLE_STATUS_DATABASE_FULL;
    put(attribute.handle, attribute.att_uuid, attribute.property, attribute.data,
        attribute.data_len);
    // next_handle moves past the highest attribute: service 10 with an attribute at 13 makes the
    // next service 14.
    controller.next_handle = std::max<uint16_t>(controller.next_handle, attribute.handle + 1);
    return 0;
}

int32_t ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (value == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    const Attribute* attribute = find(handle);
    if (attribute == nullptr)
        return RSI_BLE_STATUS_INVALID_HANDLE;
    value->handle = handle;
    value->data_len = attribute->length;
    std::memcpy(value->data, attribute->value.data(), attribute->length);
    return 0;
}

// Changes only the stored value; nothing is sent to the central.
int32_t ble_set_local_att_value(uint16_t handle, uint16_t length, const uint8_t* data) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    Attribute* attribute = find(handle);
    if (attribute == nullptr)
        return RSI_BLE_STATUS_INVALID_HANDLE;
    if ((data == nullptr && length > 0) || length > RSI_BLE_WRITE_VALUE_MAX)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    attribute->length = length;
    if (length > 0)
        std::memcpy(attribute->value.data(), data, length);
    return 0;
}

int32_t ble_set_advertise_data(const uint8_t* data, uint16_t length) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (data == nullptr || length > RSI_BLE_ADV_DATA_MAX)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    std::memcpy(controller.adv_data.data(), data, length);
    controller.adv_length = length;
    return 0;
}

int32_t ble_start_advertising(const rsi_ble_req_adv_t& parameters) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    // Refused while connected, with a zero or reversed interval range, or when none of the three
    // low channel bits is set.
    if (controller.conn.up || parameters.adv_int_min == 0 ||
        parameters.adv_int_min > parameters.adv_int_max || (parameters.adv_channel_map & 7) == 0) {
        return RSI_BLE_STATUS_COMMAND_DISALLOWED;
    }
    controller.adv = parameters;
    controller.advertising = true;
    // The random address is the default. A fresh resolvable address replaces it when own_addr_type
    // is 2 or more, a local IRK is set, the resolving list holds an entry and resolution is
    // enabled; own_addr_type 0 selects the public address.
    controller.adv_address = controller.random_address;
    bool privacy = false;
    for (const ResolvingEntry& entry : controller.resolving)
        privacy = privacy || entry.used;
    if (parameters.own_addr_type >= 2 && controller.local_irk_set && privacy &&
        controller.resolution_enabled) {
        controller.adv_address = ble_make_rpa(controller.local_irk, key_source());
    } else if (parameters.own_addr_type == 0) {
        controller.adv_address = public_address();
    }
    return 0;
}

int32_t ble_stop_advertising() {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    controller.advertising = false;
    return 0;
}

int32_t ble_disconnect(const uint8_t* peer) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    // The link drops at the next connection event, with reason 0x16 in the Disconnect event.
    disconnect_at_next_event(kReasonLocalTerminated);
    return 0;
}

int32_t ble_mtu_exchange(const uint8_t* peer, uint16_t mtu) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    // With accept_requests off, the central refuses and nothing is scheduled.
    if (!central.options.accept_requests)
        return RSI_BLE_STATUS_COMMAND_DISALLOWED;
    if (mtu < kBleDefaultMtu)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    mtu_request.value_a = mtu;
    schedule(connection_event_after(2), on_mtu_done);
    return 0;
}

int32_t ble_conn_params_update(const uint8_t* peer, uint16_t min_interval, uint16_t max_interval,
                               uint16_t latency, uint16_t timeout) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    if (!central.options.accept_requests)
        return RSI_BLE_STATUS_COMMAND_DISALLOWED;
    if (min_interval < 6 || min_interval > max_interval || latency > 499 || timeout < 10)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    // The minimum interval is the one applied, kConnUpdateEvents connection events from now.
    requested_interval = min_interval;
    schedule(connection_event_after(kConnUpdateEvents), on_conn_update_done);
    return 0;
}

int32_t ble_set_data_length(const uint8_t* peer, uint16_t octets, uint16_t time) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    if (octets < 27 || octets > 251 || time < 328)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    length_request.value_a = octets;
    schedule(connection_event_after(1), on_data_length_done);
    return 0;
}

int32_t ble_set_phy(const uint8_t* peer, uint8_t tx_phy, uint8_t rx_phy) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    if (tx_phy == 0 || rx_phy == 0)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    phy_request.value_a = tx_phy;
    schedule(connection_event_after(2), on_phy_done);
    return 0;
}

int32_t ble_set_notify_buffers(const uint8_t* peer, uint8_t mode, uint8_t count) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    if (mode > 1 || count == 0)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    controller.conn.notify_buffers = 1;  // the model has one transmit slot per connection event
    return 0;
}

int32_t ble_notify(const uint8_t* peer, uint16_t handle, uint16_t length, const uint8_t* data) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    Connection& c = controller.conn;
    // One notification at a time: until the next connection event sends it, another gets
    // BUFFER_FULL.
    if (c.notification.queued)
        return RSI_BLE_STATUS_BUFFER_FULL;
    if (const int32_t status = queue_outgoing(&c.notification, handle, length, data); status != 0)
        return status;
    c.notify_event =
        sim_world_schedule_at(next_connection_event(), on_notification_sent, connection_tag());
    return 0;
}

int32_t ble_indicate(const uint8_t* peer, uint16_t handle, uint16_t length, const uint8_t* data) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    Connection& c = controller.conn;
    // A new indication waits for the previous one's confirmation, not just for its sending.
    if (c.indication_unconfirmed)
        return RSI_BLE_STATUS_INDICATION_PENDING;
    if (const int32_t status = queue_outgoing(&c.indication, handle, length, data); status != 0)
        return status;
    c.indication_unconfirmed = true;
    c.indicate_event =
        sim_world_schedule_at(next_connection_event(), on_indication_sent, connection_tag());
    return 0;
}

// The central indicates nothing to this peripheral; a confirmation answers a pending write.
int32_t ble_indicate_confirm(const uint8_t* peer) {
    return ble_write_response(peer, 0);
}

int32_t ble_write_response(const uint8_t* peer, uint8_t error_code) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    Connection& c = controller.conn;
    if (!c.write_pending)
        return 0;  // a write command or a CCCD write needs no answer
    // The pending write is answered once, and its result carries error_code.
    c.write_pending = false;
    record_write_result(c.write_pending_handle, error_code);
    return 0;
}

int32_t ble_smp_pair_response(const uint8_t* peer, uint8_t io_capability, uint8_t mitm) {
    (void)mitm;
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    Connection& c = controller.conn;
    // Allowed only after the central has started pairing, and only with io_capability up to 4;
    // mitm is not used.
    if (!c.pairing || io_capability > 4)
        return RSI_BLE_STATUS_COMMAND_DISALLOWED;
    schedule(connection_event_after(2), on_pairing_encrypted);
    return 0;
}

int32_t ble_ltk_reply(const uint8_t* peer, uint8_t reply_type, const uint8_t* ltk) {
    if (const int32_t status = check_peer(peer); status != 0)
        return status;
    Connection& c = controller.conn;
    if (!c.ltk_requested)
        return RSI_BLE_STATUS_COMMAND_DISALLOWED;
    c.ltk_requested = false;
    // Bit 0 of reply_type selects a positive reply; bit 7 becomes the event's secure connections
    // flag.
    const bool positive = (reply_type & 1) != 0;
    if (!positive)
        return 0;  // the central stays connected without encryption
    if (ltk == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    // An LTK that differs from the central's makes the link fail with reason 0x3D at the next
    // connection event instead of encrypting.
    if (std::memcmp(ltk, central.keys.ltk.data(), 16) != 0) {
        disconnect_at_next_event(kReasonMicFailure);
        return 0;
    }
    c.encrypted = true;
    central.state.encrypted = true;
    BleEvent event;
    event.kind = BleEventKind::EncryptStarted;
    event.encryption = {};
    copy_address(event.encryption.dev_addr, c.air);
    event.encryption.enabled = 1;
    event.encryption.sc_enable = static_cast<uint8_t>((reply_type >> 7) & 1);
    event.encryption.localediv = central.keys.ediv;
    std::memcpy(event.encryption.localrand, central.keys.rand.data(), 8);
    std::memcpy(event.encryption.localltk, ltk, 16);
    event.encryption.dev_addr_type = 1;
    push_event(event);
    return 0;
}

int32_t ble_resolving_list_size(uint8_t* size) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (size == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    *size = static_cast<uint8_t>(kResolvingListSize);
    return 0;
}

int32_t ble_resolving_list(uint8_t process, uint8_t type, const uint8_t* address,
                           const uint8_t* peer_irk, const uint8_t* local_irk) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    // process 3 clears the list and 2 removes the entry with the given identity. 1 adds an entry
    // after removing any with the same identity, so re-adding replaces rather than duplicates.
    if (process == 3) {
        controller.resolving = {};
        return 0;
    }
    if (address == nullptr || (process == 1 && (peer_irk == nullptr || local_irk == nullptr)))
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    for (ResolvingEntry& entry : controller.resolving) {
        if (entry.used && same(address, entry.identity))
            entry.used = false;
    }
    if (process == 2)
        return 0;
    if (process != 1)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    for (ResolvingEntry& entry : controller.resolving) {
        if (!entry.used) {
            entry.used = true;
            entry.type = type;
            std::memcpy(entry.identity.data(), address, 6);
            std::memcpy(entry.peer_irk.data(), peer_irk, 16);
            std::memcpy(entry.local_irk.data(), local_irk, 16);
            return 0;
        }
    }
    return RSI_BLE_STATUS_RESOLVING_LIST_FULL;
}

int32_t ble_set_address_resolution(uint8_t enable, uint16_t timeout) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (enable > 1 || timeout == 0)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    // timeout is checked for zero but not kept.
    controller.resolution_enabled = enable == 1;
    return 0;
}

// Checks its arguments and stores nothing.
int32_t ble_set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode) {
    (void)type;
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (address == nullptr || mode > 1)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    return 0;
}

int32_t ble_set_local_irk(const uint8_t* irk) {
    if (const int32_t status = check_ready(); status != 0)
        return status;
    if (irk == nullptr)
        return RSI_BLE_STATUS_INVALID_PARAMETER;
    std::memcpy(controller.local_irk.data(), irk, 16);
    controller.local_irk_set = true;
    return 0;
}

// --- Addresses -----------------------------------------------------------------------------

namespace {

// Stands in for the Bluetooth core's `ah` (AES-128 of the random part under the IRK): a keyed
// 64-bit mix that only the holder of the IRK reproduces within the simulation.
uint32_t rpa_hash(const BleKey& irk, uint32_t prand) {
    // Each IRK byte, and then prand high byte first, is xored in and multiplied; the final shifts
    // and multiply spread the high bits into the 24 bits kept.
    uint64_t hash = 0xCBF29CE484222325ULL;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001B3ULL;
    };
    for (uint8_t byte : irk)
        mix(byte);
    for (int shift = 16; shift >= 0; shift -= 8)
        mix(static_cast<uint8_t>(prand >> shift));
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash) & 0xFFFFFF;
}

}  // namespace

BleAddress ble_make_rpa(const BleKey& irk, uint32_t prand) {
    // prand keeps its low 22 bits and gets 01 on top, so 0xFFFFFFFF becomes 0x7FFFFF.
    prand = (prand & 0x3FFFFF) | 0x400000;  // the two top bits of a resolvable address: 01
    const uint32_t hash = rpa_hash(irk, prand);
    // The hash goes in bytes 0 to 2 and prand in bytes 3 to 5, each low byte first, so byte 5
    // carries the 01 marker that ble_rpa_matches tests.
    return {static_cast<uint8_t>(hash),       static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash >> 16), static_cast<uint8_t>(prand),
            static_cast<uint8_t>(prand >> 8), static_cast<uint8_t>(prand >> 16)};
}

bool ble_rpa_matches(const BleKey& irk, const BleAddress& address) {
    // Only an address with 01 in the top two bits of byte 5 can be resolvable.
    if ((address[5] & 0xC0) != 0x40)
        return false;
    const uint32_t prand = address[3] | (address[4] << 8) | (address[5] << 16);
    const uint32_t hash = address[0] | (address[1] << 8) | (address[2] << 16);
    return rpa_hash(irk, prand) == hash;
}

std::string ble_uuid_text(const uuid_t& uuid) {
    const std::vector<uint8_t> air = uuid_air_bytes(uuid);
    return uuid_text_from_air(air.data(), air.size());
}

// --- The central -------------------------------------------------------------------------------

void ble_central_reset() {
    // Drops keys, state, received values and write results; the controller is not touched.
    central = fresh_central();
}

std::optional<BleAdvertisement> ble_central_scan() {
    if (!nwp_is_booted() || !controller.advertising)
        return std::nullopt;
    BleAdvertisement found;
    found.adv_type = controller.adv.adv_type;
    found.own_addr_type = controller.adv.own_addr_type;
    found.address = controller.adv_address;
    found.direct_addr_type = controller.adv.direct_addr_type;
    std::memcpy(found.direct_addr.data(), controller.adv.direct_addr, 6);
    found.interval_min = controller.adv.adv_int_min;
    found.interval_max = controller.adv.adv_int_max;
    found.channel_map = controller.adv.adv_channel_map;
    // Advertising data is seen only for connectable undirected advertising; other types scan with
    // empty data.
    if (controller.adv.adv_type == kAdvConnectableUndirected) {
        found.data.assign(controller.adv_data.begin(),
                          controller.adv_data.begin() + controller.adv_length);
    }
    return found;
}

bool ble_central_connect(std::string* error) {
    if (central.state.connected || central.state.connecting) {
        *error = "already connected";
        return false;
    }
    if (!nwp_is_booted() || !controller.advertising) {
        *error = "no peripheral is advertising";
        return false;
    }
    if (controller.adv.adv_type != kAdvConnectableUndirected && !directed_at_central()) {
        *error = "the peripheral advertises to another central";
        return false;
    }
    central.state.connecting = true;
    // A bonded central connects from a fresh resolvable address made with its own IRK, which the
    // firmware resolves once its list holds that IRK and resolution is enabled; otherwise the
    // central uses its identity.
    central.state.own_address = central.keys.bonded
                                    ? ble_make_rpa(central.keys.own_irk, key_source())
                                    : central.keys.own_identity;
    // The connection lands after adv_int_min units of 0.625 ms, so 160 units give 100 ms;
    // on_connected then checks that advertising is still on.
    controller.connect_event =
        sim_world_schedule_in(controller.adv.adv_int_min * kUnit625Ns, on_connected, nullptr);
    return true;
}

bool ble_central_disconnect(std::string* error) {
    if (!central.state.connected) {
        *error = "not connected";
        return false;
    }
    // The central's disconnect also waits for the next connection event, with reason 0x13.
    disconnect_at_next_event(kReasonRemoteTerminated);
    return true;
}

bool ble_central_exchange_mtu(uint16_t mtu, std::string* error) {
    if (!central.state.connected) {
        *error = "not connected";
        return false;
    }
    if (mtu < kBleDefaultMtu || mtu > 517) {
        *error = "mtu must be 23 to 517";
        return false;
    }
    // The peripheral's NWP answers with its own receive MTU (the largest the SDK takes, 240).
    mtu_request.value_a = std::min<uint16_t>(mtu, 240);
    // The result reaches both sides at the next connection event, through on_mtu_done.
    schedule(connection_event_after(1), on_mtu_done);
    return true;
}

std::vector<BleServiceInfo> ble_central_discover() {
    std::vector<BleServiceInfo> services;
    if (!central.state.connected)
        return services;
    // Rows are sorted by handle because their table order follows slot reuse, not handles.
    std::vector<const Attribute*> sorted;
    for (const Attribute& attribute : controller.attributes) {
        if (attribute.used)
            sorted.push_back(&attribute);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Attribute* a, const Attribute* b) { return a->handle < b->handle; });
    for (const Attribute* attribute : sorted) {
        if (is_uuid16(attribute->type, kUuidPrimaryService)) {
            // A new service closes the previous one at its own handle minus 1.
            if (!services.empty())
                services.back().end_handle = static_cast<uint16_t>(attribute->handle - 1);
            services.push_back({uuid_text_from_air(attribute->value.data(), attribute->length),
                                attribute->handle,
                                attribute->handle,
                                {}});
        } else if (!services.empty() && is_uuid16(attribute->type, kUuidCharacteristic) &&
                   attribute->length >= 6) {
            const uint8_t* v = attribute->value.data();
            // A declaration's bytes are the properties, the reserved byte and the value handle
            // (low byte first), then the UUID from byte 4.
            services.back().characteristics.push_back(
                {uuid_text_from_air(v + 4, attribute->length - 4u), v[0], attribute->handle,
                 static_cast<uint16_t>(v[2] | (v[3] << 8)), 0});
        } else if (!services.empty() && is_uuid16(attribute->type, kUuidCccd) &&
                   !services.back().characteristics.empty()) {
            // A CCCD belongs to the most recent characteristic of the current service.
            services.back().characteristics.back().cccd_handle = attribute->handle;
        }
        // Every attribute extends the current service's end, so the last service ends at the last
        // handle.
        if (!services.empty())
            services.back().end_handle = attribute->handle;
    }
    return services;
}

// Returns false only when not connected; an ATT refusal returns true with *error set and *value
// unchanged.
bool ble_central_read(uint16_t handle, std::vector<uint8_t>* value, uint8_t* error) {
    *error = 0;
    if (!central.state.connected)
        return false;
    const Attribute* attribute = find(handle);
    if (attribute == nullptr) {
        *error = kAttInvalidHandle;
        return true;
    }
    // Declarations and CCCDs are readable whatever their property byte.
    const bool declaration = is_uuid16(attribute->type, kUuidPrimaryService) ||
                             is_uuid16(attribute->type, kUuidCharacteristic) ||
                             is_uuid16(attribute->type, kUuidCccd);
    if (!declaration && (attribute->property & kPropertyRead) == 0) {
        *error = kAttReadNotPermitted;
        return true;
    }
    std::vector<uint8_t> bytes(attribute->value.begin(),
                               attribute->value.begin() + attribute->length);
    if (is_uuid16(attribute->type, kUuidCharacteristic) && bytes.size() >= 2)
        bytes.erase(bytes.begin() + 1);  // the reserved byte is not on air
    // The value is cut to MTU minus 1 bytes, which is 22 at an MTU of 23.
    if (bytes.size() > static_cast<size_t>(central.state.mtu - 1))
        bytes.resize(central.state.mtu - 1);
    *value = std::move(bytes);
    return true;
}

bool ble_central_write(uint16_t handle, const std::vector<uint8_t>& value, bool with_response,
                       std::string* error) {
    if (!central.state.connected) {
        *error = "not connected";
        return false;
    }
    const size_t single = static_cast<size_t>(central.state.mtu - 3);
    if (!with_response && value.size() > single) {
        *error = "a write without response carries at most MTU minus 3 bytes";
        return false;
    }
    // Only one write with response may be outstanding, whether it is still in the outbox or
    // waiting for ble_write_response.
    if (with_response && (controller.conn.write_pending ||
                          std::any_of(central.outbox.begin(), central.outbox.end(),
                                      [](const CentralWrite& w) { return w.with_response; }))) {
        *error = "a write is still waiting for its response";
        return false;
    }
    const Attribute* attribute = find(handle);
    uint8_t refusal = 0;
    if (attribute == nullptr) {
        refusal = kAttInvalidHandle;
    } else if (!is_uuid16(attribute->type, kUuidCccd) &&
               (attribute->property & (kPropertyWrite | kPropertyWriteNoResponse)) == 0) {
        refusal = kAttWriteNotPermitted;
    } else if (value.size() > RSI_BLE_WRITE_VALUE_MAX) {
        refusal = kAttInvalidLength;
    }
    // A refused write never reaches the outbox. A refused command is dropped without any result,
    // and a refused request gets its error stamped at the next connection event.
    if (refusal != 0) {
        if (with_response)
            record_write_result(handle, refusal);
        return true;  // the NWP answers by itself; the firmware never sees it
    }
    central.outbox.push_back({handle, value, with_response});
    // Delivery is scheduled only when none is pending; on_outbox reschedules itself for the rest.
    if (central.outbox_event == 0) {
        central.outbox_event =
            sim_world_schedule_at(next_connection_event(), on_outbox, connection_tag());
    }
    return true;
}

bool ble_central_pair(std::string* error) {
    if (!central.state.connected) {
        *error = "not connected";
        return false;
    }
    if (controller.conn.pairing) {
        *error = "pairing already started";
        return false;
    }
    // pairing stays set until on_security_keys completes, so a second call is refused in the
    // meantime.
    controller.conn.pairing = true;
    schedule(connection_event_after(1), on_pair_request);
    return true;
}

void ble_central_forget() {
    // The bond and its keys go, but the central keeps its own IRK and identity address.
    const BleKey irk = central.keys.own_irk;
    const BleAddress identity = central.keys.own_identity;
    central.keys = BleCentralKeys{};
    central.keys.own_irk = irk;
    central.keys.own_identity = identity;
}

void ble_central_set_options(const BleCentralOptions& options) {
    central.options = options;
}

BleCentralOptions ble_central_options() {
    return central.options;
}

BleCentralState ble_central_state() {
    return central.state;
}

BleCentralKeys ble_central_keys() {
    return central.keys;
}

void ble_central_set_keys(const BleCentralKeys& keys) {
    central.keys = keys;
}

std::vector<BleValueReceived> ble_central_take_values() {
    // Hands over everything received since the last call and leaves the list empty.
    return std::exchange(central.values, {});
}

std::vector<BleWriteResult> ble_central_take_write_results() {
    return std::exchange(central.writes, {});
}

}  // namespace simnwp
