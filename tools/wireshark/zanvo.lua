-- Wireshark dissector for zanvo conns over UDP: the connect packet, the connect reply, data packets
-- and ack packets (docs/protocol.md has the byte tables).
--
--   wireshark -X lua_script:tools/wireshark/zanvo.lua capture.pcapng
--   tshark -X lua_script:tools/wireshark/zanvo.lua -o udp.try_heuristic_first:TRUE -r capture -Y zanvo
--   (or copy the file into the personal Lua plugins folder)
--
-- The packets carry no common marker, and after the handshake a conn runs between two ports that
-- the system picked. So the dissector follows the handshake: a connect packet marks its sender
-- (the client) and its target (the listener); the 8-byte reply marks the channel the listener
-- opened for that client; from then on every datagram to or from a marked address and port is
-- read as a zanvo packet. Datagrams to or from the "zanvo.port" preference (default 24785) are
-- read as zanvo packets too, so a capture that starts after the handshake still shows its
-- listener's traffic. Ports that another dissector claims win over this heuristic unless the UDP
-- preference "Try heuristic sub-dissectors first" (udp.try_heuristic_first) is on.
--
-- Read in capture order, the packets also tell (as generated fields, with expert notes):
--   zanvo.resent, zanvo.first_sent_in   a data packet whose sequence number was seen before in the
--                                       same direction (same source and destination): a resend;
--   zanvo.acked_frame, zanvo.ack_time   the data packet an ack answers (the last one with its
--                                       number sent the other way before it) and the time between;
--   zanvo.to_listener                   a data packet sent to a port that a connect packet went
--                                       to: a listener there reads only connect packets and drops it.
-- Installed as share/zanvo/zanvo.lua.

local zanvo = Proto("zanvo", "Zanvo conn protocol")

local kinds = {
    [1] = "Connect",
    [2] = "Connect reply",
    [3] = "Data",
    [4] = "Ack",
    [5] = "Dropped by the receiver",
}
local kind_connect, kind_reply, kind_data, kind_ack, kind_dropped = 1, 2, 3, 4, 5

local fields = zanvo.fields
fields.kind = ProtoField.uint8("zanvo.type", "Packet type", base.DEC, kinds)
fields.magic = ProtoField.string("zanvo.magic", "Connect text")
fields.connect_id = ProtoField.uint32("zanvo.connect_id", "Connect id", base.DEC)
fields.reply = ProtoField.bytes("zanvo.reply", "Reply (8 zero bytes)")
fields.seq = ProtoField.uint32("zanvo.seq", "Sequence number", base.DEC)
fields.ack = ProtoField.uint32("zanvo.ack", "Acknowledged sequence number", base.DEC)
fields.length = ProtoField.uint32("zanvo.length", "Message length", base.DEC)
fields.message = ProtoField.bytes("zanvo.message", "Message")
fields.reason = ProtoField.string("zanvo.dropped", "Why the receiver drops it")
fields.resent = ProtoField.bool("zanvo.resent", "Resent (its sequence number was sent before)")
fields.first_sent_in = ProtoField.framenum("zanvo.first_sent_in", "First sent in frame", base.NONE,
    frametype.NONE)
fields.acked_frame = ProtoField.framenum("zanvo.acked_frame", "Acknowledges the data in frame",
    base.NONE, frametype.ACK)
fields.ack_time = ProtoField.relative_time("zanvo.ack_time", "Time since that data packet")
fields.to_listener = ProtoField.bool("zanvo.to_listener",
    "Sent to a listener's port (the listener drops it)")

local notes = {
    resent = ProtoExpert.new("zanvo.resent.note", "Resent data packet", expert.group.SEQUENCE,
        expert.severity.NOTE),
    to_listener = ProtoExpert.new("zanvo.to_listener.note",
        "Data sent to a listener's port: the listener drops it", expert.group.PROTOCOL,
        expert.severity.WARN),
    unmatched = ProtoExpert.new("zanvo.ack_unmatched.note",
        "Ack of a sequence number not seen sent the other way", expert.group.SEQUENCE,
        expert.severity.NOTE),
}
zanvo.experts = { notes.resent, notes.to_listener, notes.unmatched }

zanvo.prefs.port = Pref.uint("Listener port", 24785, "UDP port of a zanvo listener")

-- Filled in capture order on the first pass and emptied on a reload:
--   endpoints   address and port pairs seen in a handshake;
--   listeners   the pairs a connect packet was sent to;
--   sent        by direction ("from>to") and sequence number: the frames that carried the data,
--               the first and the last, with the last one's time;
--   findings    by frame number: what the first pass found about that frame, for every later pass.
local endpoints, listeners, sent, findings = {}, {}, {}, {}

function zanvo.init()
    endpoints, listeners, sent, findings = {}, {}, {}, {}
end

local function endpoint(address, port)
    return tostring(address) .. ":" .. tostring(port)
end

local connect_text = "636f6e6e65637400" -- "connect" and one zero byte

local function is_connect(tvb)
    return tvb:len() == 12 and tvb(0, 8):bytes():tohex():lower() == connect_text
end

local function starts_with_zero_word(tvb)
    return tvb:len() >= 4 and tvb(0, 4):uint() == 0
end

-- What the packet is, the way a receiving conn tells them apart.
local function classify(tvb)
    local length = tvb:len()
    if is_connect(tvb) then
        return kind_connect
    end
    if length < 4 then
        return kind_dropped, "shorter than a sequence number"
    end
    if starts_with_zero_word(tvb) then
        if length ~= 8 then
            return kind_dropped, "starts with a zero word but is not 8 bytes long"
        end
        if tvb(4, 4):uint() == 0 then
            return kind_reply
        end
        return kind_ack
    end
    if length == 4 then
        return kind_dropped, "a sequence number without a message"
    end
    return kind_data
end

local function direction(pinfo, reverse)
    local from, to = endpoint(pinfo.src, pinfo.src_port), endpoint(pinfo.dst, pinfo.dst_port)
    if reverse then
        return to .. ">" .. from
    end
    return from .. ">" .. to
end

-- What a data packet is, decided on the first pass (capture order) and kept for later ones.
local function learn_data(pinfo, seq)
    local known = findings[pinfo.number]
    if known then
        return known
    end
    known = {}
    local key = direction(pinfo, false)
    sent[key] = sent[key] or {}
    local earlier = sent[key][seq]
    if earlier then
        known.first_frame = earlier.first
        earlier.last, earlier.time = pinfo.number, pinfo.abs_ts
    else
        sent[key][seq] = { first = pinfo.number, last = pinfo.number, time = pinfo.abs_ts }
    end
    known.to_listener = listeners[endpoint(pinfo.dst, pinfo.dst_port)] or false
    findings[pinfo.number] = known
    return known
end

-- The data packet an ack answers: the last one with its number sent the other way before it.
local function learn_ack(pinfo, seq)
    local known = findings[pinfo.number]
    if known then
        return known
    end
    known = {}
    local data = (sent[direction(pinfo, true)] or {})[seq]
    if data then
        known.data_frame = data.last
        local delay = pinfo.abs_ts - data.time
        local seconds = math.floor(delay)
        known.delay = NSTime.new(seconds, math.floor((delay - seconds) * 1e9 + 0.5))
    end
    findings[pinfo.number] = known
    return known
end

local function dissect(tvb, pinfo, tree)
    local kind, reason = classify(tvb)
    local subtree = tree:add(zanvo, tvb(), "Zanvo " .. kinds[kind])
    subtree:add(fields.kind, kind):set_generated()
    pinfo.cols.protocol = "ZANVO"

    if kind == kind_connect then
        local id = tvb(8, 4):uint() -- most significant byte first
        subtree:add(fields.magic, tvb(0, 8))
        subtree:add(fields.connect_id, tvb(8, 4))
        pinfo.cols.info = string.format("Connect id=%u", id)
        endpoints[endpoint(pinfo.src, pinfo.src_port)] = true
        endpoints[endpoint(pinfo.dst, pinfo.dst_port)] = true
        listeners[endpoint(pinfo.dst, pinfo.dst_port)] = true
    elseif kind == kind_reply then
        -- Also what a late reply looks like to a connected conn: an ack of 0, which it ignores.
        subtree:add(fields.reply, tvb(0, 8))
        pinfo.cols.info = "Connect reply"
        endpoints[endpoint(pinfo.src, pinfo.src_port)] = true
    elseif kind == kind_ack then
        local seq = tvb(4, 4):le_uint()
        subtree:add_le(fields.ack, tvb(4, 4))
        pinfo.cols.info = string.format("Ack seq=%u", seq)
        local found = learn_ack(pinfo, seq)
        if found.data_frame then
            subtree:add(fields.acked_frame, found.data_frame):set_generated()
            subtree:add(fields.ack_time, found.delay):set_generated()
        else
            subtree:add_proto_expert_info(notes.unmatched)
        end
    elseif kind == kind_data then
        local seq = tvb(0, 4):le_uint()
        local length = tvb:len() - 4
        subtree:add_le(fields.seq, tvb(0, 4))
        subtree:add(fields.length, length):set_generated()
        subtree:add(fields.message, tvb(4, length))
        pinfo.cols.info = string.format("Data seq=%u len=%u", seq, length)
        local found = learn_data(pinfo, seq)
        if found.first_frame then
            subtree:add(fields.resent, true):set_generated()
            subtree:add(fields.first_sent_in, found.first_frame):set_generated()
            subtree:add_proto_expert_info(notes.resent)
            pinfo.cols.info = tostring(pinfo.cols.info) .. " [resent]"
        end
        if found.to_listener then
            subtree:add(fields.to_listener, true):set_generated()
            subtree:add_proto_expert_info(notes.to_listener)
            pinfo.cols.info = tostring(pinfo.cols.info) .. " [to a listener: dropped]"
        end
    else
        subtree:add(fields.reason, reason):set_generated()
        pinfo.cols.info = "Dropped: " .. reason
    end
    return tvb:len()
end

local function belongs_to_a_conn(pinfo)
    local port = zanvo.prefs.port
    return pinfo.src_port == port or pinfo.dst_port == port or
        endpoints[endpoint(pinfo.src, pinfo.src_port)] or
        endpoints[endpoint(pinfo.dst, pinfo.dst_port)]
end

local function heuristic(tvb, pinfo, tree)
    if not is_connect(tvb) and not belongs_to_a_conn(pinfo) then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

function zanvo.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

zanvo:register_heuristic("udp", heuristic)
DissectorTable.get("udp.port"):add_for_decode_as(zanvo)
