#!/usr/bin/python3
"""Pictures of a run of the example basin (or of any run laid out like it), drawn with Debian's
python3-matplotlib:

    hydrograph.png        routed discharge at each outlet (routing.stat, m3/s) against the
                          observed discharge (observed.txt), the precipitation of the sub-basin
                          (precipitation.stat, mm) hanging from the top, over the run's
                          dates; NSE, KGE and percent bias in the legend, over the steps
                          after the channel routing's warm-up steps with missing observations
                          (0 and below) left out, as routing.stat's efficiency blocks count
    maps_swe.png          monthly mean snow water equivalent (snow_storage_YYYYMM.mit, mm)
    maps_et.png           monthly real evapotranspiration: transpiration, soil evaporation and
                          interception evaporation (etr_YYYYMM.sum, mm)
    maps_runoff.png       monthly direct runoff and interflow (qd_, qi_YYYYMM.sum, mm)
    maps_gwdepth.png      monthly mean depth of the groundwater table (gwstand_YYYYMM.mit, m)
    budget.png            cumulative water budget per sub-basin (mm): precipitation against
                          runoff to the channels (qg.stat), interception and snow evaporation
                          (ei.stat, snowev.stat), soil evapotranspiration (monthly grids), and
                          what remains stored
    lake.png              level (m a.s.l.) and volume (m3) of each reservoir file
    tracer_<name>.png     per tracer and outlet the concentration of the routed runoff
                          (<name>routi, weighted by routing.stat's discharge) against that of
                          the water reaching the ground in its sub-basin (the input grid, or a
                          meteorological input concflux_tracer_<t>_input weighted by
                          precipitation.stat), per month for runs over two months, else per step

Maps lie over a hillshade of the elevation model; every scale is one of matplotlib's
colour-blind-safe ones (viridis, cividis), lines use the Okabe-Ito colours. A picture whose
inputs the run did not write is left out with a note.

    plot.py <run folder> <picture folder>
      run folder: the folder the program ran in (dem.asc, observed.txt, the control file's
                  output folder out/); picture folder: where the PNG files go
"""

import glob
import math
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import LightSource  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import summary  # noqa: E402  (the control file's observed columns)

# Okabe and Ito (2008), colours told apart by the common forms of colour blindness.
OKABE_ITO = ["#000000", "#E69F00", "#56B4E9", "#009E73", "#0072B2", "#D55E00", "#CC79A7",
             "#F0E442"]
DPI = 100
HYDROGRAPH_SIZE = (12, 4.5)  # inches per outlet row
MAP_WIDTH = 14  # inches; each row of monthly maps takes MAP_ROW inches, the title MAP_TOP
MAP_ROW, MAP_TOP = 2.4, 0.8
BUDGET_WIDTH = 12  # inches; each row of sub-basin panels takes BUDGET_ROW, the legend BUDGET_FOOT
BUDGET_ROW, BUDGET_FOOT = 3.5, 1.0
LAKE_SIZE = (12, 5)
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


# ---- readers ------------------------------------------------------------------------------------

def read_stat(path):
    """A statistics file: (zone names, [(year, month, day, hour), ...], values [line][column]).
    Lines that do not start with a date (the efficiency blocks of routing.stat) are left out."""
    with open(path) as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    ndate = 5 if len(head) > 4 and head[4] == "mm" else 4
    zones = [z.strip('"') for z in head[ndate:]]
    dates, values = [], []
    for line in lines[3:]:
        parts = line.split("\t")
        if len(parts) != ndate + len(zones):
            continue
        try:
            date = tuple(int(p) for p in parts[:4])
            row = [float(p) for p in parts[ndate:]]
        except ValueError:
            continue
        dates.append(date)
        values.append(row)
    return zones, dates, np.array(values)


def read_table(path):
    """A table of "YY MM DD HH" columns and values after free header lines (observed.txt)."""
    dates, values = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            try:
                date = tuple(int(p) for p in parts[:4])
                row = [float(p) for p in parts[4:]]
            except (ValueError, IndexError):
                continue
            if len(parts) >= 5:
                dates.append(date)
                values.append(row)
    return dates, np.array(values)


def observed_title(path):
    """The first line of a table when it is a title (no date), else None."""
    with open(path) as f:
        line = f.readline().strip()
    return line if line and not line[0].isdigit() else None


def read_grid(path):
    """A text grid: (array with NaN for nodata, header dict)."""
    with open(path) as f:
        head = {}
        for _ in range(6):
            key, value = f.readline().split()
            head[key.lower()] = float(value)
        data = np.loadtxt(f, ndmin=2)
    data[data == head["nodata_value"]] = np.nan
    return data, head


def hours(date, year):
    """Days (with the hour as a fraction) of a (year, month, day, hour) date since 1 January of
    the given year, so that a run over several years counts on."""
    y, m, d, h = date
    start = np.datetime64("%04d-01-01" % year)
    day = np.datetime64("%04d-%02d-%02d" % (y, m, d))
    return (day - start).astype(int) + h / 24.0


def as_days(dates, year):
    return np.array([hours(d, year) for d in dates])


# ---- scores -------------------------------------------------------------------------------------

def scores(sim, obs):
    """Nash-Sutcliffe efficiency, Kling-Gupta efficiency (Gupta et al. 2009, eq. 9) and percent
    bias (100 (sum sim - sum obs) / sum obs) of paired values (summary.scored_pairs chooses
    them); NaN for fewer than two pairs."""
    if len(obs) < 2:
        return float("nan"), float("nan"), float("nan")
    s, o = np.asarray(sim, dtype=float), np.asarray(obs, dtype=float)
    nse = 1 - np.sum((s - o) ** 2) / np.sum((o - o.mean()) ** 2)
    r = np.corrcoef(s, o)[0, 1]
    kge = 1 - math.sqrt((r - 1) ** 2 + (s.std() / o.std() - 1) ** 2 + (s.mean() / o.mean() - 1) ** 2)
    pbias = 100 * (s.sum() - o.sum()) / o.sum()
    return nse, kge, pbias


# ---- pictures -----------------------------------------------------------------------------------

def as_datetimes(dates):
    """numpy datetimes of (year, month, day, hour) dates; hour 24 is midnight at the day's end."""
    return np.array([np.datetime64("%04d-%02d-%02d" % d[:3]) + np.timedelta64(d[3], "h")
                     for d in dates])


def hydrograph(run, out):
    """One panel per outlet: routed and observed discharge over the run's dates, precipitation
    from the top; the scores in the legend over the window of routing.stat's efficiency blocks
    (summary.scored_pairs: the steps after the warm-up steps, missing observations left out),
    which the legend names. The y-axis reaches above the higher of the routed and observed
    peaks; the legend and each panel's title stand above the panel, clear of the data and of
    the figure's title. Returns the figure (its first line in each panel is the routed
    discharge as plotted)."""
    zones, dates, q = read_stat(os.path.join(out, "routing.stat"))
    # Each outlet's observed column as the channel routing takes it from the control file.
    columns, obs_path = summary.observed_columns(out)
    odates, obs = read_table(obs_path) if obs_path and os.path.exists(obs_path) else ([], None)
    warmup = summary.warmup_steps(out)
    pzones, pdates, p = read_stat(os.path.join(out, "precipitation.stat"))
    when = as_datetimes(dates)
    step = when[1] - when[0] if len(when) > 1 else np.timedelta64(1, "h")
    fig, axes = plt.subplots(len(zones), 1, figsize=(HYDROGRAPH_SIZE[0],
                                                    HYDROGRAPH_SIZE[1] * len(zones)),
                             dpi=DPI, squeeze=False)
    for k, zone in enumerate(zones):
        ax = axes[k][0]
        ax.plot(when, q[:, k], color=OKABE_ITO[4], lw=1.0, label="simulated")
        top_value = np.nanmax(q[:, k]) if len(q) else 0.0
        j = columns.get(zone, 0) - 1
        if obs is not None and 0 <= j < obs.shape[1]:
            index = {d: i for i, d in enumerate(odates)}
            o = np.array([obs[index[d], j] if d in index else np.nan for d in dates])
            # Missing observations (0 and below, -9999 among them) are drawn as gaps.
            o[~np.array([summary.is_observation(v) for v in o], dtype=bool)] = np.nan
            pairs = summary.scored_pairs(list(q[:, k]), list(o), warmup)
            nse, kge, pbias = scores(np.array([a for a, _ in pairs]),
                                     np.array([b for _, b in pairs]))
            ax.plot(when, o, color=OKABE_ITO[0], lw=0.8, ls="--",
                    label="observed\nNSE %.2f  KGE %.2f  bias %+.1f %%\n(%s)"
                    % (nse, kge, pbias, summary.score_window(warmup, len(pairs))))
            if np.isfinite(o).any():
                top_value = max(top_value, np.nanmax(o))
        ax.set_ylabel("discharge (m$^3$/s)")
        # Room above the higher peak for the precipitation hanging from the top.
        ax.set_ylim(0, max(top_value, 1e-9) * 1.6)
        ax.set_title("outlet of sub-basin %s" % zone, loc="left")
        ax.grid(alpha=0.3)
        date_axis(ax)
        ax.set_xlim(when[0] - step, when[-1])
        handles, labels = ax.get_legend_handles_labels()
        if zone in pzones:
            j = pzones.index(zone)
            top = ax.twinx()
            # One filled step line over the steps' intervals (each record's date is its end):
            # a bar per step, drawn as one shape, which stays fast over years of hours.
            ends = as_datetimes(pdates)
            top.stairs(p[:, j], mdates.date2num(np.concatenate([[ends[0] - step], ends])),
                       fill=True, color=OKABE_ITO[2], alpha=0.8, label="precipitation")
            top.set_ylim(max(np.nanmax(p[:, j]), 1e-9) * 3, 0)
            top.set_ylabel("precipitation (mm per step)")
            bars = top.get_legend_handles_labels()
            handles, labels = handles + bars[0], labels + bars[1]
        # Above the panel at its right, where it hides no data (the title stands at the left).
        ax.legend(handles, labels, loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=3,
                  fontsize=9, frameon=False, borderaxespad=0.2)
    # What the observed series is, in the words of its file's title line.
    title = observed_title(obs_path) if obs is not None else None
    height = fig.get_figheight()
    if title:
        # A fixed distance from the top in inches: at the default 2 % of the height the title
        # of a figure of many outlets fell into the first panel's title and legend.
        fig.suptitle("observed: " + title, fontsize=10, y=1 - 0.08 / height, va="top")
    # tight_layout keeps the panels, their titles and legends apart; the figure's title gets
    # a band of its own above them.
    band = 0.4 / height if title else 0.0
    fig.tight_layout(rect=(0, 0, 1, 1 - band))
    fig.savefig(os.path.join(PICTURES, "hydrograph.png"), dpi=DPI)
    return fig


def monthly(out, stems):
    """{(year, month): summed grid of the stems} for the months that every stem has a grid for
    (the months the run covers to their end)."""
    found = {}
    for stem, suffix in stems:
        for path in glob.glob(os.path.join(out, "%s_[0-9][0-9][0-9][0-9][0-9][0-9].%s"
                                           % (stem, suffix))):
            stamp = re.search(r"_(\d{6})\.", os.path.basename(path)).group(1)
            grid, head = read_grid(path)
            found.setdefault((int(stamp[:4]), int(stamp[4:])), []).append(grid)
    return {m: sum(g) for m, g in sorted(found.items()) if len(g) == len(stems)}


def panel_grid(n, most):
    """(rows, columns) for n panels, at most `most` to a row."""
    columns = max(1, min(n, most))
    return (n + columns - 1) // columns, columns


def maps(run, out, name, stems, title, unit, cmap):
    grids = monthly(out, stems)
    if not grids:
        print("plot.py: no monthly grids %s in %s: %s.png left out" % (
            ", ".join(s for s, _ in stems), out, name))
        return None
    dem, head = read_grid(os.path.join(run, "dem.asc"))
    shade = LightSource(azdeg=315, altdeg=45).hillshade(np.nan_to_num(dem, nan=np.nanmin(dem)),
                                                        vert_exag=2, dx=head["cellsize"],
                                                        dy=head["cellsize"])
    values = np.concatenate([g[np.isfinite(g)] for g in grids.values()])
    vmin, vmax = (np.percentile(values, 1), np.percentile(values, 99)) if values.size else (0, 1)
    if vmax <= vmin:
        vmax = vmin + 1
    # One panel per month the run covers: four to a row for a year or less, six beyond.
    rows, columns = panel_grid(len(grids), 4 if len(grids) <= 12 else 6)
    height = rows * MAP_ROW + MAP_TOP
    fig, axes = plt.subplots(rows, columns, figsize=(MAP_WIDTH, height), dpi=DPI, squeeze=False)
    extent = (head["xllcorner"] / 1000, (head["xllcorner"] + head["ncols"] * head["cellsize"]) / 1000,
              head["yllcorner"] / 1000, (head["yllcorner"] + head["nrows"] * head["cellsize"]) / 1000)
    years = {y for y, _ in grids}
    image = None
    for k, ax in enumerate(axes.flat):
        if k >= len(grids):
            ax.remove()
            continue
        (y, m), grid = list(grids.items())[k]
        ax.imshow(shade, cmap="gray", extent=extent, vmin=0, vmax=1)
        image = ax.imshow(grid, cmap=cmap, vmin=vmin, vmax=vmax, alpha=0.8, extent=extent)
        ax.set_title(MONTHS[m - 1] + (" %d" % y if len(years) > 1 else ""), fontsize=10)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.suptitle("%s (%s) over the shaded relief; north up, each map %g x %g km"
                 % (title, unit, extent[1] - extent[0], extent[3] - extent[2]))
    fig.subplots_adjust(left=0.02, right=0.88, bottom=0.1 / height, top=1 - 0.6 / height,
                        wspace=0.05, hspace=0.3 * 2.4 / MAP_ROW)
    cax = fig.add_axes([0.9, 0.1, 0.02, 0.75])
    fig.colorbar(image, cax=cax, label=unit)
    fig.savefig(os.path.join(PICTURES, name + ".png"), dpi=DPI)
    plt.close(fig)
    return grids


def zone_means(out, stems, zones_grid):
    """{month: {zone: mean mm}} of the summed monthly grids."""
    result = {}
    for m, g in monthly(out, stems).items():
        result[m] = {}
        for z in np.unique(zones_grid[np.isfinite(zones_grid)]):
            cells = (zones_grid == z) & np.isfinite(g)
            result[m][str(int(z))] = float(g[cells].mean()) if cells.any() else 0.0
        cells = np.isfinite(zones_grid) & np.isfinite(g)
        result[m]["tot_average"] = float(g[cells].mean()) if cells.any() else 0.0
    return result


def date_axis(ax):
    """Dates on a panel's time axis, as many as fit."""
    locator = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))


def budget(run, out):
    """Cumulative precipitation, runoff to the channels, evaporation and the rest per sub-basin."""
    need = ["precipitation.stat", "qg.stat"]
    if not all(os.path.exists(os.path.join(out, n)) for n in need):
        print("plot.py: no precipitation.stat or qg.stat in %s: budget.png left out" % out)
        return None
    zones, dates, p = read_stat(os.path.join(out, "precipitation.stat"))
    series = {"runoff to the channels (Qg)": read_stat(os.path.join(out, "qg.stat"))}
    for name, label in (("ei.stat", "interception evaporation"),
                        ("snowev.stat", "snow evaporation")):
        if os.path.exists(os.path.join(out, name)):
            series[label] = read_stat(os.path.join(out, name))
    zgrid, _ = read_grid(os.path.join(run, "zones.asc")) if os.path.exists(
        os.path.join(run, "zones.asc")) else (None, None)
    soil_et = zone_means(out, [("etr_Layer_1", "sum"), ("evar", "sum")], zgrid) \
        if zgrid is not None else {}
    year = dates[0][0]
    days = as_days(dates, year)
    when = as_datetimes(dates)
    # One panel per sub-basin and the basin, four to a row; one legend for all below them.
    rows, columns = panel_grid(len(zones), 4)
    height = rows * BUDGET_ROW + BUDGET_FOOT
    fig, axes = plt.subplots(rows, columns, figsize=(BUDGET_WIDTH, height), dpi=DPI,
                             squeeze=False)
    handles = {}
    for k, ax in enumerate(axes.flat):
        if k >= len(zones):
            ax.remove()
            continue
        zone = zones[k]
        cum_p = np.cumsum(p[:, k])
        ax.plot(when, cum_p, color=OKABE_ITO[2], lw=1.5, label="precipitation")
        out_total = np.zeros_like(cum_p)
        for j, (label, (z, d, v)) in enumerate(series.items()):
            if zone in z and len(d) == len(dates):
                c = np.cumsum(v[:, z.index(zone)])
                out_total += c
                ax.plot(when, c, color=OKABE_ITO[[5, 3, 6][j % 3]], lw=1.2, label=label)
        if soil_et:
            # Each month's sum reached at the month's end, linear within the month.
            month_end = [hours((y + m // 12, m % 12 + 1, 1, 0), year) for y, m in sorted(soil_et)]
            month_end = [min(e, days[-1]) for e in month_end]
            c = np.cumsum([soil_et[m].get(zone, 0.0) for m in sorted(soil_et)])
            steps = np.interp(days, [days[0]] + month_end, np.concatenate([[0], c]))
            out_total += steps
            ax.plot(when, steps, color=OKABE_ITO[1], lw=1.2,
                    label="transpiration and soil evaporation (monthly)")
        ax.plot(when, cum_p - out_total, color=OKABE_ITO[0], lw=1.0, ls=":",
                label="stored (precipitation less the terms above)")
        ax.set_title("sub-basin %s" % zone if zone != "tot_average" else "whole basin")
        date_axis(ax)
        if k % columns == 0:
            ax.set_ylabel("cumulative water (mm)")
        ax.grid(alpha=0.3)
        for line in ax.get_lines():
            handles.setdefault(line.get_label(), line)
    fig.legend(list(handles.values()), list(handles), loc="lower center", ncol=3, fontsize=9,
               frameon=False)
    fig.tight_layout(rect=(0, BUDGET_FOOT / height, 1, 1))
    fig.savefig(os.path.join(PICTURES, "budget.png"), dpi=DPI)
    plt.close(fig)
    return fig


def lake(out):
    files = sorted(glob.glob(os.path.join(out, "reservoir_*.txt")))
    if not files:
        print("plot.py: no reservoir files in %s: lake.png left out" % out)
        return None
    fig, axes = plt.subplots(1, 2, figsize=LAKE_SIZE, dpi=DPI)
    for k, path in enumerate(files):
        with open(path) as f:
            head = f.readline().split("\t")
        level, volume = head.index("W[m]"), head.index("V[m3]")
        dates, values = read_table(path)
        when = as_datetimes(dates)
        name = os.path.basename(path)[:-4]
        axes[0].plot(when, values[:, level - 4], color=OKABE_ITO[4 + k % 4], label=name)
        axes[1].plot(when, values[:, volume - 4], color=OKABE_ITO[4 + k % 4], label=name)
    axes[0].set_ylabel("level (m a.s.l.)")
    axes[1].set_ylabel("volume (m$^3$)")
    for ax in axes:
        date_axis(ax)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=9)
    fig.suptitle("lakes and reservoirs")
    fig.tight_layout()
    fig.savefig(os.path.join(PICTURES, "lake.png"), dpi=DPI)
    plt.close(fig)
    return fig


def tracer_input(run, out, text, number, zones):
    """The concentration of tracer number in the water reaching the ground, per sub-basin of
    zones: (dates, values [step][zone]) from the statistics of a meteorological input
    "concflux_tracer_<number>_input" (a station file interpolated), or (None, constant per zone)
    from the grid of that name in "[standard_grids]" (its mean over the basin cells, or its
    defaultValue when it is not read); None when neither says."""
    name = "concflux_tracer_%d_input" % number
    meteo = summary.section_lines(text, "meteo_names") or []
    if any(words and words[0] == name for words in meteo):
        lines = summary.section_lines(text, name) or []
        if len(lines) > 6 and len(lines[6]) > 1 and int(float(lines[6][1])) > 1000:
            path = os.path.join(out, os.path.basename(lines[6][0]))
            if os.path.exists(path):
                names, dates, values = read_stat(path)
                return dates, np.array([[row[names.index(z)] if z in names else np.nan
                                         for z in zones] for row in values])
        return None
    m = re.search(r"^(\S+)\s+%s\s+.*?readcode\s*=\s*(\d)(?:.*?defaultValue\s*=\s*(\S+))?" %
                  re.escape(name), text, re.M)
    if not m:
        return None
    if m.group(2) == "0" and m.group(3):
        return None, [float(m.group(3))] * len(zones)
    path = m.group(1).replace("$data/", "")
    path = path if os.path.isabs(path) else os.path.join(run, path.lstrip("/"))
    grid = read_grid(path) if os.path.exists(path) else None
    if grid is None:
        return None
    return None, [float(np.nanmean(grid))] * len(zones)


def weighted(dates, values, weights, monthly):
    """values weighted by weights (the same steps), per month (sum of weight x value over the
    sum of weights, months without weight left out) or per step where the weight is above 0."""
    values, weights = np.asarray(values, float), np.maximum(np.asarray(weights, float), 0)
    if not monthly:
        keep = weights > 0
        return [d for d, k in zip(dates, keep) if k], values[keep]
    months, result = [], []
    for m in sorted({d[:2] for d in dates}):
        sel = np.array([d[:2] == m for d in dates])
        w = weights[sel]
        if np.sum(w) > 0:
            months.append((m[0], m[1], 15, 12))
            result.append(np.sum(w * values[sel]) / np.sum(w))
    return months, np.array(result)


def tracers(run, out):
    """Per tracer of "[substance_transport]" a picture "tracer_<name>.png": for each outlet the
    concentration of its routed runoff ("<name>routi", the routing's concentration statistic)
    weighted by the routed discharge (routing.stat) against the concentration of the water
    reaching the ground in its sub-basin weighted by the precipitation (precipitation.stat),
    per month for runs longer than two months, else per step. Returns {tracer: {outlet: (runoff
    dates, runoff concentrations, input dates or None, input concentrations)}}; {} without
    tracers or without the routing's tracer statistics per outlet."""
    text = summary.control_text(out)
    result = {}
    routed_path = os.path.join(out, "routing.stat")
    if not os.path.exists(routed_path):
        return result
    qnames, qdates, q = read_stat(routed_path)
    precipitation = os.path.join(out, "precipitation.stat")
    pnames, pdates, p = read_stat(precipitation) if os.path.exists(precipitation) else ([], [], [])
    for t in summary.tracer_lines(text):
        path = os.path.join(out, t["path"], t["short"] + "routi." + t["statext"])
        if not os.path.exists(path):
            print("plot.py: no %s: tracer_%s.png left out" % (path, t["name"]))
            continue
        names, dates, conc = read_stat(path)
        outlets = [z for z in names if z in qnames]
        if not outlets:
            print("plot.py: %s holds no outlet (statistic code of the tracer 2001 or above "
                  "writes each one): tracer_%s.png left out" % (path, t["name"]))
            continue
        monthly = len({d[:2] for d in dates}) > 2
        given = tracer_input(run, out, text, t["number"], outlets)
        fig, axes = plt.subplots(len(outlets), 1, figsize=(HYDROGRAPH_SIZE[0], 3.2 * len(outlets)),
                                 dpi=DPI, squeeze=False)
        drawn = {}
        for k, z in enumerate(outlets):
            ax = axes[k][0]
            index = {d: i for i, d in enumerate(qdates)}
            rows = [index.get(d) for d in dates]
            weights = [q[i][qnames.index(z)] if i is not None else 0.0 for i in rows]
            rd, rc = weighted(dates, conc[:, names.index(z)], weights, monthly)
            ax.plot(as_datetimes(rd), rc, color=OKABE_ITO[5], marker="o" if monthly else None,
                    label="runoff at outlet %s (flow-weighted%s)" % (z, ", monthly" if monthly
                                                                    else ""))
            idates, ic = None, None
            if given and given[0] is None:
                ic = given[1][k]
                ax.axhline(ic, color=OKABE_ITO[4], label="input (constant)")
            elif given:
                pidx = {d: i for i, d in enumerate(pdates)}
                prow = [pidx.get(d) for d in given[0]]
                pw = [p[i][pnames.index(z)] if i is not None and z in pnames else 0.0
                      for i in prow]
                idates, ic = weighted(given[0], given[1][:, k], pw, monthly)
                ax.plot(as_datetimes(idates), ic, color=OKABE_ITO[4],
                        marker="s" if monthly else None, linestyle="--",
                        label="input in sub-basin %s (precipitation-weighted)" % z)
            drawn[z] = (rd, rc, idates, ic)
            ax.set_ylabel("concentration")
            date_axis(ax)
            ax.grid(alpha=0.3)
            ax.legend(fontsize=9)
        fig.suptitle("tracer %s: concentration in the runoff of each outlet against its input"
                     % t["name"])
        fig.tight_layout()
        fig.savefig(os.path.join(PICTURES, "tracer_%s.png" % t["name"]), dpi=DPI)
        plt.close(fig)
        result[t["name"]] = drawn
    return result


PICTURES = "."


def output_folder(run):
    """The control file's DefaultOutputDirectory (out/ in the example)."""
    for name in ("control.txt",):
        path = os.path.join(run, name)
        if os.path.exists(path):
            with open(path) as f:
                m = re.search(r"^DefaultOutputDirectory\s*=\s*(\S+)", f.read(), re.M)
            if m:
                return os.path.join(run, m.group(1))
    return os.path.join(run, "out")


def main(argv):
    """Draws every picture; returns {picture name: what its function returned (the figure, or
    the monthly grids of a map), None when left out}."""
    global PICTURES
    if len(argv) != 3 or argv[1].startswith("-"):
        sys.exit(__doc__)
    run, PICTURES = argv[1], argv[2]
    os.makedirs(PICTURES, exist_ok=True)
    out = output_folder(run)
    for name in ("temperature.stat", "precipitation.stat"):
        if os.path.exists(os.path.join(out, name)):
            refusal = summary.spin_up_refusal(out, summary.read_dated_statistics(
                os.path.join(out, name))[2])
            if refusal:
                sys.exit("plot.py: " + refusal)
            break
    drawn = {"hydrograph": hydrograph(run, out)}
    plt.close(drawn["hydrograph"])
    for name, stems, title, unit, cmap in (
            ("maps_swe", [("snow_storage", "mit")], "mean snow water equivalent", "mm",
             "cividis"),
            ("maps_et", [("etr", "sum")],
             "real evapotranspiration: transpiration, soil and interception evaporation", "mm",
             "viridis"),
            ("maps_runoff", [("qd", "sum"), ("qi", "sum")], "direct runoff and interflow", "mm",
             "viridis"),
            ("maps_gwdepth", [("gwstand", "mit")],
             "mean groundwater table (negative below the surface)", "m", "cividis")):
        drawn[name] = maps(run, out, name, stems, title, unit, cmap)
    drawn["budget"] = budget(run, out)
    drawn["lake"] = lake(out)
    drawn["tracers"] = tracers(run, out)
    print("pictures in %s/" % PICTURES)
    return drawn


if __name__ == "__main__":
    main(sys.argv)
