"""The command table: web commands of every kind the editor-mode page sends, in one
sequence through Apache and the gateway against a real editor manager (no printer
manager runs: the printer's commands give their answers without one). For each
request it keeps the answer, the commands the manager ran for it, and the state
after it (the project's objects and size, the opened-project marker, the project
files). Kept in tests/e2e/golden/commands.json.xz by test_golden_commands.py;
tools/command_table.py runs it through another build and compares."""
import json
import lzma
import os
import xml.etree.ElementTree as ET

from gatewayfixtures import opened_marker, set_lock, write_users
from tvqgateway import Gateway
from tvqmanager import Manager

LOCK = "127.0.0.1\nanna\n5"
PRINTER_PARAMS = (" TriggerType=0 TriggerSignalMode=0 PhotocellSource=0 Resolution=1000 PrintDistance=0"
                  " TxtRepetitions=0 RepetitionDistance=0 CleaningRows=0 DotSize=3 Pressure=33 TextHeight=0"
                  " ReversePrint=0 UpsideDownPrint=0 ShaftDirection=0 RowMultiply=0 ImpulseGeneratorSource=0")

# In order: each request works on what the ones before made.
REQUESTS = [
    "CMD=20015",
    "CMD=1030 UserLevel=5",
    "CMD=1000 name=Table/one.prj overwrite=0 x=0",
    "CMD=1030 UserLevel=5",
    "CMD=1400 PosX=10 PosY=5 VF_TYPE=0",
    "CMD=1400 PosX=40 PosY=20 VF_TYPE=10",
    "CMD=1440 PosX=60 PosY=2 VF_TYPE=20",
    "CMD=1460 ShapeType=0 PosX=1 PosY=2 PosX2=30 PosY2=40",
    "CMD=1480 SpecialObjectType=0 PosX=4 PosY=5",
    "CMD=1100",
    "CMD=1200 ObjectID=1 ctrlKey=0",
    "CMD=1210 x=1 y=1 x2=-1 y2=-1 ctrlKey=0 ObjectID=-1",
    "CMD=1200 ObjectID=0 ctrlKey=0",
    "CMD=1300 SendCmdOnly=1 ObjectID=0 Mode=Params",
    "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=50",
    "CMD=20080 ObjectID=0",
    "CMD=20081 ObjectID=0",
    "CMD=20085 Mode=left",
    "CMD=1500 ObjectID=0 VF_TYPE=10",
    "CMD=1505 ObjectID=1 SelectedObjectVFType=10 a=1 b=2 c=3",
    "CMD=1910 ObjectID=1 ObjectID_New=2",
    "CMD=2000 ProjectWidth=300",
    "CMD=20142 Type=default",
    "CMD=3000",
    "CMD=3010",
    "CMD=3100 MsgID=1",
    "CMD=3101 Type=2",
    "CMD=5000 Mode=editor ExternParamsFile=line2 UseExternParamsFile=0" + PRINTER_PARAMS,
    "CMD=1020 overwriteFile=0 Filename=",
    "CMD=1020 overwriteFile=0 Filename=Table/two.prj",
    "CMD=1900 ObjectID=1,3 moveToTrash=0",
    "CMD=1900 ObjectID=0 moveToTrash=1",
    "CMD=1900 ObjectID=42 moveToTrash=1",
    "CMD=1100",
    "CMD=1050",
    "CMD=1030 UserLevel=5",
    "CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=0 ProjectPath=Table/one.prj UserLevel=5",
    "CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath=Table/two.prj UserLevel=5",
    "CMD=1001 Directory= Filename=Three overwriteFile=0 ForceOpen=1 CreateProjectDir=0 TemplatePath=Example",
    "CMD=20050 Name=line2.par",
    "CMD=20051 FilePath=projects/Table/one.prj",
    "CMD=20010",
    "CMD=20014",
    "CMD=20060",
    "CMD=10002",
    "CMD=10010",
    "CMD=11020",
    "CMD=13100 MsgID=1",
    "CMD=20090 clearUserInfo=1 clearServiceInfo=0",
    "CMD=99999",
]


def _objects(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    settings = root.find("ProjectSettings")
    size = [settings.get("w"), settings.get("h")] if settings is not None else None
    objects = [[o.get("ObjectType"), o.get("ObjectIDinfo"), o.get("ObjectName"),
                o.get("x"), o.get("y"), o.get("w"), o.get("h")] for o in root.findall("Object")]
    return {"size": size, "objects": objects}


def _timeless(answer):
    """The answer with its message times left out (they are the clock's)."""
    if isinstance(answer, (list, tuple)):
        if len(answer) == 2 and answer[0] == "Time":
            return ["Time", "-"]
        return [_timeless(a) for a in answer]
    return answer


def _project_files(root):
    folder = os.path.join(root, "projects")
    names = []
    for top, _, files in os.walk(folder):
        names += [os.path.relpath(os.path.join(top, f), folder) for f in files]
    return sorted(names)


def run():
    """[{request, answer, commands, state}] for REQUESTS, in order. The build and the
    data come from TVQ_BIN_DIR and TVQ_SOURCE_DIR, read as the fixtures are imported."""
    m = Manager(args=["-i100"])
    gw = Gateway(m, one_process=True).prepare()
    write_users(m.root)
    m.start()
    gw.start()
    results = []
    try:
        set_lock(m.root, LOCK)
        logged = 0
        for body in REQUESTS:
            status, data = gw.post(body)
            lines = [line.split("Command: ", 1)[1] for line in m.log().splitlines() if "Command: " in line]
            results.append({
                "request": body,
                "answer": [status, _timeless(json.loads(data, object_pairs_hook=list)) if status == 200 else None],
                "commands": lines[logged:],
                "state": {"project": _objects(os.path.join(m.workdir, "Project.tmp")),
                          "marker": opened_marker(m.root),
                          "files": _project_files(m.root)},
            })
            logged = len(lines)
    finally:
        gw.stop()
        m.stop()
        m.close()
    return results


def save(results, path):
    with lzma.open(path, "wb", preset=9) as f:
        f.write(json.dumps(results, indent=0).encode())


def load(path):
    with lzma.open(path, "rb") as f:
        return json.loads(f.read())


def differences(kept, new):
    """[(index, request, [what differs])] between two runs."""
    out = []
    for i, (a, b) in enumerate(zip(kept, new)):
        what = [k for k in ("request", "answer", "commands", "state") if a.get(k) != b.get(k)]
        if what:
            out.append((i, a["request"], what))
    if len(kept) != len(new):
        out.append((min(len(kept), len(new)), "(length)", [f"{len(kept)} -> {len(new)} requests"]))
    return out
