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

zanvo.prefs.port = Pref.uint("Listener port", 24785, "UDP port of a zanvo listener")

-- Address and port pairs seen in a handshake, filled in capture order and emptied on a reload.
local endpoints = {}

function zanvo.init()
    endpoints = {}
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
    elseif kind == kind_reply then
        -- Also what a late reply looks like to a connected conn: an ack of 0, which it ignores.
        subtree:add(fields.reply, tvb(0, 8))
        pinfo.cols.info = "Connect reply"
        endpoints[endpoint(pinfo.src, pinfo.src_port)] = true
    elseif kind == kind_ack then
        local seq = tvb(4, 4):le_uint()
        subtree:add_le(fields.ack, tvb(4, 4))
        pinfo.cols.info = string.format("Ack seq=%u", seq)
    elseif kind == kind_data then
        local seq = tvb(0, 4):le_uint()
        local length = tvb:len() - 4
        subtree:add_le(fields.seq, tvb(0, 4))
        subtree:add(fields.length, length):set_generated()
        subtree:add(fields.message, tvb(4, length))
        pinfo.cols.info = string.format("Data seq=%u len=%u", seq, length)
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
