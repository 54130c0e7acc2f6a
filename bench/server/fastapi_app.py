"""The comparison stack: a minimal FastAPI app that answers GET /tasks from
the same SQLite database with the same bearer-token check (HMAC-SHA-256
signature, expiry, and the user's session generation) as perlune-server."""
import base64
import hashlib
import hmac
import json
import os
import sqlite3
import threading
import time

from fastapi import FastAPI, Header, HTTPException

DATA = os.environ["BENCH_DATA"]
with open(os.path.join(DATA, "secret.key"), "rb") as f:
    SECRET = f.read().strip()

app = FastAPI()
_local = threading.local()


def db():
    conn = getattr(_local, "conn", None)
    if conn is None:
        conn = sqlite3.connect(f"file:{os.path.join(DATA, 'perlune.sqlite3')}?mode=ro", uri=True,
                               check_same_thread=False)
        _local.conn = conn
    return conn


def b64decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def user_of(authorization: str) -> str:
    if not authorization.lower().startswith("bearer "):
        raise HTTPException(status_code=401, detail="Not authenticated")
    token = authorization[7:].strip()
    payload, _, mac = token.partition(".")
    expected = base64.urlsafe_b64encode(
        hmac.new(SECRET, payload.encode(), hashlib.sha256).digest()).decode().rstrip("=")
    if not hmac.compare_digest(mac, expected):
        raise HTTPException(status_code=401, detail="Not authenticated")
    claims = json.loads(b64decode(payload))
    if claims["exp"] <= time.time():
        raise HTTPException(status_code=401, detail="Not authenticated")
    row = db().execute("SELECT token_generation FROM users WHERE id = ?", (claims["sub"],)).fetchone()
    if row is None or row[0] != claims["gen"]:
        raise HTTPException(status_code=401, detail="Not authenticated")
    return claims["sub"]


@app.get("/tasks")
def tasks(authorization: str = Header(default="")):
    user = user_of(authorization)
    rows = db().execute(
        "SELECT id, title, description, status, priority, goal_id, due_date, created_at, updated_at "
        "FROM tasks WHERE user_id = ? ORDER BY rowid", (user,)).fetchall()
    keys = ("id", "title", "description", "status", "priority", "goal_id", "due_date", "created_at",
            "updated_at")
    return [dict(zip(keys, r)) for r in rows]
