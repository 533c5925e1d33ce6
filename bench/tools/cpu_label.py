"""The label of the manager CPU benchmarks: 2000x1024 dots, a counter first (each
print preview draws other dots), then text objects."""


def label(objects):
    rows = ['  <Object ObjectType="TextObject" ObjectName="N" x="10" y="990" w="10" h="20" AutoSize="1" Text="" '
            'FontName="fonts/Default/FreeSans.ttf" FontSize="16" FontSizeY="16">\n'
            '    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="9999999" '
            'StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%07d"/>\n  </Object>']
    for i in range(objects - 1):
        x, y = 10 + (i % 40) * 49, 10 + (i // 40) % 40 * 25
        rows.append(f'  <Object ObjectType="TextObject" ObjectName="T{i}" x="{x}" y="{y}" w="10" h="20" '
                    f'AutoSize="1" Text="L{i:04d}" FontName="fonts/Default/FreeSans.ttf" FontSize="16" '
                    f'FontSizeY="16"/>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n'
            '  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="2000" h="1024"/>\n'
            + "\n".join(rows) + "\n</TVQ_PrinterProject>\n")
