"""Stand-in network printer: the printer side of port 3121 for the gateway's tests.

    printerstandin.py CONFIG LOG

CONFIG (JSON, read again for every connection and datagram; the TCP listeners are
those of the first reading):
  "tcp": {address: {CMD or "*": [[delay seconds, text], ...], "hold": seconds}}
      one TCP listener on port 3121 per address; a connection's message is read
      whole, then the chunks for its CMD (or "*") are sent after their delays, then
      the connection is held open `hold` seconds and closed. An address that is not
      listed has no listener (connections are refused).
  "scan": [{"on": broadcast address, "from": address, "model": text or null,
            "delay": seconds, "every": seconds, "count": n, "raw": text, "flood": bool}]
      for a scan datagram ({"CMD":10}) sent to "on": after `delay`, `count` replies
      (default 1) `every` seconds apart, {"PrinterModel": model} (or `raw`), sent
      from `from` to the scanner; with "flood", the `count` replies back to back,
      logged once as {"event": "flood", "from": address, "count": n}.
Every message received is logged to LOG as one JSON line, byte for byte (latin-1):
  {"t": time, "proto": "tcp"|"udp", "to": address, "dst": header destination,
   "from": sender, "data": text}; replies sent are logged with "event": "sent".
Prints "ready" once listening.
"""
import json
import socket
import sys
import threading
import time

PORT = 3121
IP_PKTINFO = 8

lock = threading.Lock()
config_path = None


def current():
    with open(config_path) as f:
        return json.load(f)


def log(logfile, entry):
    entry["t"] = time.time()
    with lock:
        logfile.write(json.dumps(entry) + "\n")
        logfile.flush()


def whole(data):
    try:
        json.loads(data.decode("latin-1"))
        return True
    except ValueError:
        return False


def tcp_listener(address):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((address, PORT))
    srv.listen(16)
    return srv


def serve_tcp(srv, address, logfile):

    def connection(conn, peer):
        with conn:
            conn.settimeout(2)
            data = b""
            try:
                while not whole(data):
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    data += piece
            except OSError:
                pass
            log(logfile, {"proto": "tcp", "to": address, "dst": address, "from": peer[0],
                          "data": data.decode("latin-1")})
            try:
                cmd = str(json.loads(data.decode("latin-1")).get("CMD"))
            except (ValueError, AttributeError):
                cmd = None
            script = current().get("tcp", {}).get(address, {})
            try:
                for delay, text in script.get(cmd, script.get("*", [])):
                    time.sleep(delay)
                    conn.sendall(text.encode("latin-1"))
                    log(logfile, {"event": "sent", "proto": "tcp", "from": address, "data": text})
                time.sleep(script.get("hold", 0))
            except OSError:
                pass

    while True:
        conn, peer = srv.accept()
        threading.Thread(target=connection, args=(conn, peer), daemon=True).start()


def answer_scan(responder, peer, logfile):
    time.sleep(responder.get("delay", 0))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.bind((responder["from"], 0))
    if "raw" in responder:
        text = responder["raw"]
    else:
        text = json.dumps({"PrinterModel": responder.get("model")})
    data = text.encode("latin-1")
    if responder.get("flood"):
        for _ in range(responder["count"]):
            out.sendto(data, peer)
        log(logfile, {"event": "flood", "from": responder["from"], "count": responder["count"]})
    else:
        for i in range(responder.get("count", 1)):
            if i:
                time.sleep(responder.get("every", 0.5))
            out.sendto(data, peer)
            log(logfile, {"event": "sent", "proto": "udp", "from": responder["from"], "data": text})
    out.close()


def udp_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", PORT))
    return s


def serve_udp(s, logfile):
    while True:
        data, anc, _, peer = s.recvmsg(65536, 256)
        dst = None
        for level, kind, value in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                dst = socket.inet_ntoa(value[8:12])
        log(logfile, {"proto": "udp", "to": dst, "dst": dst, "from": peer[0],
                      "data": data.decode("latin-1")})
        try:
            is_scan = json.loads(data.decode("latin-1")).get("CMD") == 10
        except (ValueError, AttributeError):
            is_scan = False
        if is_scan:
            for r in current().get("scan", []):
                if r["on"] == dst:
                    threading.Thread(target=answer_scan, args=(r, peer, logfile), daemon=True).start()


def main():
    global config_path
    config_path = sys.argv[1]
    config = current()
    logfile = open(sys.argv[2], "a")
    for address in config.get("tcp", {}):
        srv = tcp_listener(address)
        threading.Thread(target=serve_tcp, args=(srv, address, logfile), daemon=True).start()
    udp = udp_listener()
    threading.Thread(target=serve_udp, args=(udp, logfile), daemon=True).start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
