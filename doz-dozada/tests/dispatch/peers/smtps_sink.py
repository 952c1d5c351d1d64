#!/usr/bin/python3
"""usage: smtps_sink.py OUTDIR PORT CERT KEY USER PASSWORD PIDFILE
An SMTP server over implicit TLS that requires AUTH; each message becomes OUTDIR/NNNN.eml
(raw bytes) and OUTDIR/NNNN.json (envelope)."""
import asyncio, json, logging, os, signal, ssl, sys, warnings
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

outdir, port, cert, key, user, password, pidfile = sys.argv[1:8]
os.makedirs(outdir, exist_ok=True)
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False)

class Store:
    n = 0
    async def handle_DATA(self, server, session, envelope):
        Store.n += 1
        base = os.path.join(outdir, "%04d" % Store.n)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                "authenticated": session.authenticated}
        for ext, data in ((".eml", envelope.original_content), (".json", json.dumps(meta).encode())):
            with open(base + ext + ".tmp", "wb") as f:
                f.write(data)
            os.rename(base + ext + ".tmp", base + ext)
        return "250 OK stored %04d" % Store.n

async def main():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: SMTP(Store(), hostname="localhost", authenticator=authenticator,
                     auth_required=True, auth_require_tls=False),
        host="127.0.0.1", port=int(port), ssl=ctx)
    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    with open(pidfile + ".tmp", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(pidfile + ".tmp", pidfile)
    await stop.wait()
    srv.close(); await srv.wait_closed()

asyncio.run(main())
