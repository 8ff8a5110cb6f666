// @vitest-environment node
import { describe, expect, it } from "vitest";
import { latestOnly, latestOnlyPer, type StillLatest } from "./latestOnly";

/**
 * A race written as steps: "begin x" starts request x (of key x's first letter for the keyed line),
 * "answer x" lets x's answer arrive, "drop" drops the whole line. The answers used are returned.
 */
async function race(steps: readonly string[], keyed: boolean): Promise<string[]> {
  const plain = latestOnly();
  const perKey = latestOnlyPer<string>();
  const used: string[] = [];
  const answers = new Map<string, () => void>();
  const done: Promise<void>[] = [];
  for (const step of steps) {
    const [verb, name = ""] = step.split(" ");
    if (verb === "begin") {
      const still: StillLatest = keyed ? perKey.begin(name.charAt(0)) : plain.begin();
      const answer = new Promise<void>((resolve) => answers.set(name, resolve));
      done.push(answer.then(() => void (still() && used.push(name))));
    } else if (verb === "answer") {
      answers.get(name)!();
      await Promise.resolve();
      await Promise.resolve();
    } else if (keyed) {
      perKey.dropAll();
    } else {
      plain.drop();
    }
  }
  await Promise.all(done);
  return used;
}

describe("latestOnly", () => {
  it.each([
    { steps: ["begin a", "answer a"], used: ["a"] },
    { steps: ["begin a", "begin b", "answer a", "answer b"], used: ["b"] },
    { steps: ["begin a", "begin b", "answer b", "answer a"], used: ["b"] },
    // An answer taken before the next request began stays taken.
    { steps: ["begin a", "answer a", "begin b", "answer b"], used: ["a", "b"] },
    { steps: ["begin a", "begin b", "begin c", "answer b", "answer c", "answer a"], used: ["c"] },
    { steps: ["begin a", "drop", "answer a"], used: [] },
    { steps: ["begin a", "drop", "begin b", "answer a", "answer b"], used: ["b"] },
  ])("$steps uses $used", async ({ steps, used }) => {
    expect(await race(steps, false)).toEqual(used);
  });

  it.each([
    // Keys are lines of their own: a1 and b1 both count, a2 overtakes a1 only.
    { steps: ["begin a1", "begin b1", "answer b1", "answer a1"], used: ["b1", "a1"] },
    { steps: ["begin a1", "begin b1", "begin a2", "answer a1", "answer a2", "answer b1"], used: ["a2", "b1"] },
    { steps: ["begin a1", "begin b1", "drop", "begin a2", "answer a1", "answer b1", "answer a2"], used: ["a2"] },
  ])("per key: $steps uses $used", async ({ steps, used }) => {
    expect(await race(steps, true)).toEqual(used);
  });

  it("watches whatever is latest without beginning a request", () => {
    const line = latestOnly();
    const first = line.begin();
    const watching = line.watch();
    expect([first(), watching()]).toEqual([true, true]);
    line.begin();
    expect([first(), watching()]).toEqual([false, false]);
    const again = line.watch();
    line.drop();
    expect(again()).toBe(false);
  });
});
