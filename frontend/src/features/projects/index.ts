// Projects: the dashboard at "/" with the project list, creating, opening and
// removing projects. The route table loads the dashboard on demand.
export {};
