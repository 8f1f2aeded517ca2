-- Wireshark dissector for the Korvel terminal line protocol.
--
-- Captures written by `korvel-console --capture FILE` or `korvel --capture FILE` use link-layer
-- type 252 (exported PDU) with the dissector name "korvel", so Wireshark picks this dissector
-- by itself once the file is loaded: `wireshark -X lua_script:korvel.lua FILE`, or copy it into
-- ~/.local/lib/wireshark/plugins/. Each packet is one direction byte (0 request, 1 reply) and
-- the bytes of the line: 02, two address bytes, length, payload, two check digits, 03.
--
-- korvel.lua is made from korvel.lua.in by the build; do not edit korvel.lua by hand.

-- Generated from the request vocabulary by korvel-vocab --lua; do not edit.
local vocabulary = {
    [10] = {name = "check", tags = "o", fields = {}},
    [11] = {name = "poll", tags = "btade", fields = {}},
    [17] = {name = "answer", tags = "o", fields = {{name = "record", width = 0, max = 251}}},
    [111] = {name = "ack", tags = "", fields = {}},
    [30] = {name = "read-code", tags = "f", fields = {}},
    [18] = {name = "set-address", tags = "o", fields = {{name = "new-address", width = 1, max = 0}}},
    [19] = {name = "set-baud", tags = "o", fields = {{name = "baud", width = 0, max = 0}}},
    [12] = {name = "set-relay-time", tags = "o", fields = {{name = "seconds", width = 0, max = 0}}},
    [13] = {name = "set-direction", tags = "o", fields = {{name = "direction", width = 0, max = 0}}},
    [14] = {name = "set-logo", tags = "o", fields = {{name = "logo", width = 0, max = 0}}},
    [24] = {name = "set-working-type", tags = "o", fields = {{name = "type", width = 0, max = 0}}},
    [96] = {name = "set-device-type", tags = "o", fields = {{name = "type", width = 0, max = 0}}},
    [97] = {name = "set-anti-passback", tags = "o", fields = {{name = "mode", width = 0, max = 0}}},
    [98] = {name = "set-main-door", tags = "o", fields = {{name = "main", width = 0, max = 0}}},
    [99] = {name = "set-keypad", tags = "o", fields = {{name = "keypad", width = 0, max = 0}}},
    [100] = {name = "set-time-control", tags = "o", fields = {{name = "control", width = 0, max = 0}}},
    [200] = {name = "set-time", tags = "o", fields = {{name = "time", width = 0, max = 4}}},
    [101] = {name = "set-protocol", tags = "o", fields = {{name = "protocol", width = 0, max = 0}}},
    [44] = {name = "set-relay-pull", tags = "o", fields = {{name = "value", width = 0, max = 4}}},
    [227] = {name = "set-reason", tags = "o", fields = {{name = "number", width = 2, max = 0}, {name = "text", width = 0, max = 21}}},
    [102] = {name = "set-debug-mode", tags = "o", fields = {{name = "mode", width = 0, max = 0}}},
    [103] = {name = "set-data-type", tags = "o", fields = {{name = "type", width = 0, max = 0}}},
    [130] = {name = "select-channel", tags = "C", fields = {{name = "channel", width = 0, max = 2}}},
    [104] = {name = "set-open-close", tags = "o", fields = {{name = "value", width = 0, max = 2}}},
    [105] = {name = "set-code-present", tags = "o", fields = {{name = "value", width = 0, max = 2}}},
    [15] = {name = "write-message-line", tags = "o", fields = {{name = "line", width = 1, max = 0}, {name = "text", width = 0, max = 21}}},
    [21] = {name = "write-clock", tags = "o", fields = {{name = "clock", width = 14, max = 0}}},
    [22] = {name = "read-clock", tags = "c", fields = {}},
    [23] = {name = "calibrate-clock", tags = "o", fields = {{name = "data", width = 0, max = 3}}},
    [31] = {name = "add-card", tags = "o", fields = {{name = "id", width = 8, max = 0}, {name = "type", width = 2, max = 0}, {name = "expiry", width = 6, max = 0}, {name = "asn", width = 8, max = 0}, {name = "name", width = 0, max = 21}}},
    [33] = {name = "delete-card", tags = "o", fields = {{name = "id", width = 0, max = 16}}},
    [32] = {name = "erase-cards", tags = "o", fields = {}},
    [248] = {name = "card-count", tags = "z", fields = {}},
    [249] = {name = "log-count", tags = "z", fields = {}},
    [250] = {name = "erase-logs", tags = "o", fields = {{name = "confirm", width = 3, max = 0}}},
    [34] = {name = "write-meal", tags = "o", fields = {{name = "type", width = 2, max = 0}, {name = "day", width = 2, max = 0}, {name = "meal", width = 2, max = 0}, {name = "on", width = 2, max = 0}, {name = "times", width = 8, max = 0}, {name = "entitlement", width = 2, max = 0}}},
    [247] = {name = "read-meal", tags = "t", fields = {{name = "type", width = 2, max = 0}, {name = "day", width = 2, max = 0}, {name = "meal", width = 2, max = 0}}},
    [52] = {name = "select", tags = "b", fields = {}},
    [54] = {name = "login", tags = "o", fields = {{name = "selector", width = 2, max = 0}, {name = "key", width = 12, max = 0}}},
    [55] = {name = "read-block", tags = "g", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}}},
    [58] = {name = "write-block", tags = "o", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}, {name = "data", width = 32, max = 0}}},
    [71] = {name = "read-text", tags = "g", fields = {{name = "block", width = 1, max = 0}}},
    [70] = {name = "write-text", tags = "o", fields = {{name = "block", width = 1, max = 0}, {name = "text", width = 0, max = 16}}},
    [56] = {name = "read-value", tags = "i", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}}},
    [59] = {name = "write-value", tags = "o", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}, {name = "value", width = 8, max = 0}}},
    [62] = {name = "inc-value", tags = "o", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}, {name = "amount", width = 8, max = 0}}},
    [63] = {name = "dec-value", tags = "o", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}, {name = "key", width = 1, max = 0}, {name = "amount", width = 8, max = 0}}},
    [61] = {name = "write-key", tags = "o", fields = {{name = "selector", width = 2, max = 0}, {name = "key", width = 12, max = 0}}},
    [85] = {name = "write-master-keys", tags = "o", fields = {{name = "key1", width = 32, max = 0}, {name = "key2", width = 32, max = 0}}},
    [120] = {name = "set-reading-key", tags = "o", fields = {{name = "key", width = 12, max = 0}}},
    [142] = {name = "set-reader-key", tags = "o", fields = {{name = "letter", width = 1, max = 0}, {name = "key", width = 12, max = 0}}},
    [121] = {name = "set-sector-block", tags = "o", fields = {{name = "choice", width = 0, max = 14}}},
    [140] = {name = "write-sector-block", tags = "o", fields = {{name = "sector", width = 0, max = 2}, {name = "block", width = 1, max = 0}}},
}
local field_names = {"amount", "asn", "baud", "block", "channel", "choice", "clock", "confirm", "control", "data", "day", "direction", "entitlement", "expiry", "id", "key", "key1", "key2", "keypad", "letter", "line", "logo", "main", "meal", "mode", "name", "new-address", "number", "on", "protocol", "record", "seconds", "sector", "selector", "text", "time", "times", "type", "value"}

local korvel = Proto("korvel", "Korvel terminal protocol")

local kStart, kEnd, kHost = 2, 3, 255
local directions = {[0] = "request", [1] = "reply"}

local pf = {
    direction = ProtoField.string("korvel.direction", "Direction"),
    noise = ProtoField.bytes("korvel.noise", "Bytes before the frame"),
    start = ProtoField.uint8("korvel.start", "Start byte", base.HEX),
    address = ProtoField.uint8("korvel.address", "Terminal address", base.DEC),
    host = ProtoField.uint8("korvel.host", "Host address byte", base.DEC),
    length = ProtoField.uint8("korvel.length", "Length", base.DEC),
    code = ProtoField.uint8("korvel.code", "Command code", base.DEC),
    command = ProtoField.string("korvel.command", "Command"),
    tag = ProtoField.string("korvel.tag", "Reply tag"),
    payload = ProtoField.bytes("korvel.payload", "Payload"),
    data = ProtoField.string("korvel.data", "Data"),
    check = ProtoField.string("korvel.check", "Check digits"),
    check_ok = ProtoField.bool("korvel.check_ok", "Check digits correct"),
    end_byte = ProtoField.uint8("korvel.end", "End byte", base.HEX),
    trailing = ProtoField.bytes("korvel.trailing", "Bytes after the frame"),
    request_in = ProtoField.uint32("korvel.request_in", "Request in frame", base.DEC),
    masked = ProtoField.bool("korvel.masked", "Key data masked"),
}
-- One field per payload field name of the vocabulary: korvel.field.<name>.
local field_pf = {}
for _, name in ipairs(field_names) do
    field_pf[name] = ProtoField.string("korvel.field." .. (name:gsub("-", "_")), name)
end

local list = {}
for _, f in pairs(pf) do list[#list + 1] = f end
for _, f in pairs(field_pf) do list[#list + 1] = f end
korvel.fields = list

local ef = {
    malformed = ProtoExpert.new("korvel.expert.malformed", "Malformed frame",
                                expert.group.MALFORMED, expert.severity.ERROR),
    bad_check = ProtoExpert.new("korvel.expert.bad_check", "Check digits do not match",
                                expert.group.CHECKSUM, expert.severity.WARN),
    stray = ProtoExpert.new("korvel.expert.stray", "Bytes outside the frame",
                            expert.group.PROTOCOL, expert.severity.NOTE),
    masked = ProtoExpert.new("korvel.expert.masked", "Key data and check digits masked",
                             expert.group.SECURITY, expert.severity.NOTE),
    unknown = ProtoExpert.new("korvel.expert.unknown", "Unknown command code",
                              expert.group.UNDECODED, expert.severity.WARN),
}
korvel.experts = {ef.malformed, ef.bad_check, ef.stray, ef.masked, ef.unknown}

local bxor = (bit32 and bit32.bxor) or bit.bxor

-- The request each reply answers: the last request before it in the capture.
local last_request = nil
local answers = {}

function korvel.init()
    last_request = nil
    answers = {}
end

local function hex_digit(v)
    return string.sub("0123456789ABCDEF", v + 1, v + 1)
end

-- Upper-case check digits of a frame: XOR of 02, FF, the terminal address, the length byte
-- and every payload byte.
local function check_text(address, length, tvb, offset, count)
    local c = bxor(kStart, kHost, address, length)
    for i = 0, count - 1 do c = bxor(c, tvb(offset + i, 1):uint()) end
    return hex_digit(math.floor(c / 16)) .. hex_digit(c % 16)
end

-- The payload fields of a request after its code byte. A field of varying width is placed when
-- the fields after it all have fixed widths.
local function add_fields(tree, tvb, offset, count, fields)
    local pos, left = offset, count
    for i, f in ipairs(fields) do
        local w = f.width
        if w == 0 then
            local rest = 0
            for j = i + 1, #fields do
                if fields[j].width == 0 then return end
                rest = rest + fields[j].width
            end
            w = left - rest
            if f.max > 0 and w > f.max then w = f.max end
            if w < 0 then w = 0 end
        end
        if w > left then
            tree:add_proto_expert_info(ef.malformed, "Payload shorter than the command's fields")
            return
        end
        if w > 0 then tree:add(field_pf[f.name], tvb(pos, w)) end
        pos, left = pos + w, left - w
    end
    if left > 0 then
        tree:add(pf.data, tvb(pos, left)):add_proto_expert_info(ef.stray,
                                                                 "Bytes beyond the known fields")
    end
end

local function command_name(code)
    local c = code and vocabulary[code]
    return c and c.name or "unknown"
end

function korvel.dissector(tvb, pinfo, tree)
    local n = tvb:len()
    if n < 1 then return 0 end
    pinfo.cols.protocol = "KORVEL"
    local dir = tvb(0, 1):uint()
    local dirname = directions[dir] or "unknown"
    local t = tree:add(korvel, tvb(), "Korvel " .. dirname)
    t:add(pf.direction, tvb(0, 1), dirname)
    pinfo.cols.info = dirname
    if not directions[dir] then
        t:add_proto_expert_info(ef.malformed, "Unknown direction byte")
        return n
    end

    -- The reply's request: remembered on the first pass, read on every pass.
    local asked = nil
    if dir == 0 then
        if n >= 6 and not pinfo.visited then
            last_request = {number = pinfo.number}
        end
    else
        if not pinfo.visited then answers[pinfo.number] = last_request end
        asked = answers[pinfo.number]
    end

    local s = nil
    for i = 1, n - 1 do
        if tvb(i, 1):uint() == kStart then s = i break end
    end
    if s == nil then
        if n > 1 then t:add(pf.noise, tvb(1, n - 1)) end
        t:add_proto_expert_info(ef.malformed, "No start byte")
        return n
    end
    if s > 1 then
        t:add(pf.noise, tvb(1, s - 1)):add_proto_expert_info(ef.stray, "Bytes before the start byte")
    end
    if n - s < 4 then
        t:add(pf.start, tvb(s, 1))
        t:add_proto_expert_info(ef.malformed, "Frame cut short before its length byte")
        return n
    end

    local a1, a2, length = tvb(s + 1, 1):uint(), tvb(s + 2, 1):uint(), tvb(s + 3, 1):uint()
    t:add(pf.start, tvb(s, 1))
    local address, host_at = a2, s + 1
    if dir == 1 then address, host_at = a1, s + 2 end
    local addr_at = (dir == 0) and s + 2 or s + 1
    t:add(pf.address, tvb(addr_at, 1))
    local h = t:add(pf.host, tvb(host_at, 1))
    if tvb(host_at, 1):uint() ~= kHost then
        h:add_proto_expert_info(ef.malformed, "Host address byte is not 255")
    end
    local l = t:add(pf.length, tvb(s + 3, 1))
    if length < 3 then
        l:add_proto_expert_info(ef.malformed, "Length below 3")
        return n
    end

    local count = length - 3
    local p = s + 4
    local have = math.min(count, n - p)
    local code = nil
    if have > 0 then
        local pl = t:add(pf.payload, tvb(p, have))
        local first = tvb(p, 1):uint()
        if dir == 0 then
            code = first
            t:add(pf.code, tvb(p, 1))
            local c = vocabulary[code]
            local ci = t:add(pf.command, tvb(p, 1), command_name(code))
            if c then
                add_fields(pl, tvb, p + 1, have - 1, c.fields)
            else
                ci:add_proto_expert_info(ef.unknown)
            end
        else
            t:add(pf.tag, tvb(p, 1), string.char(first))
            if have > 1 then pl:add(pf.data, tvb(p + 1, have - 1)) end
            if asked then
                code = asked.code
                t:add(pf.request_in, asked.number):set_generated()
            end
            if code then
                t:add(pf.code, code):set_generated()
                t:add(pf.command, command_name(code)):set_generated()
            end
        end
    end
    if dir == 0 and not pinfo.visited and last_request and last_request.number == pinfo.number then
        last_request.code = code
    end
    pinfo.cols.info = string.format("%s %d %s", dirname, address, command_name(code))

    if n - p < count + 3 then
        t:add_proto_expert_info(ef.malformed, "Frame shorter than its length byte says")
        return n
    end
    local c = p + count
    local digits = tvb(c, 2):string()
    local ci = t:add(pf.check, tvb(c, 2), digits)
    if dir == 0 and digits == "**" then
        t:add(pf.masked, true):set_generated()
        ci:add_proto_expert_info(ef.masked)
    else
        local ok = digits == check_text(address, length, tvb, p, count)
        t:add(pf.check_ok, ok):set_generated()
        if not ok then
            ci:add_proto_expert_info(ef.bad_check)
            pinfo.cols.info:append(" [bad check digits]")
        end
    end
    local e = t:add(pf.end_byte, tvb(c + 2, 1))
    if tvb(c + 2, 1):uint() ~= kEnd then
        e:add_proto_expert_info(ef.malformed, "End byte is not 03")
    end
    if n > c + 3 then
        t:add(pf.trailing, tvb(c + 3, n - c - 3)):add_proto_expert_info(ef.stray,
                                                                         "Bytes after the end byte")
    end
    return n
end
