import { afterEach, expect, it } from "vitest";
import { renderPage, unmountAll } from "../test/renderPage";
import { Highlighted } from "./Highlighted";

afterEach(unmountAll);

it("marks each occurrence as text, never reading the text as HTML", async () => {
  const page = await renderPage(<Highlighted text={'<img src=x onerror="alert(1)"> İzmir ve izmir'} term=" izmir " />);
  expect(page.container.querySelector("img")).toBeNull();
  expect([...page.container.querySelectorAll("mark.search-hit")].map((m) => m.textContent)).toEqual(["izmir"]);
  expect(page.container.textContent).toBe('<img src=x onerror="alert(1)"> İzmir ve izmir');
  expect(page.container.innerHTML).toContain("&lt;img");
});
